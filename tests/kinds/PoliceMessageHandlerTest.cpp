#include <gtest/gtest.h>

#include <asio/thread_pool.hpp>

#include <memory>
#include <stdexcept>
#include <string>

#include "kinds/BasePoliceUnit.h"
#include "kinds/PoliceMessageHandlerUnit.h"
#include "platform/text/ConvertError.h"
#include "server/ConnectionHandlerUnit.h"
#include "support/KindsTestSupport.h"

namespace {

using kindstest::Logged;
using kindstest::LogOf;

TGuest SampleGuest() {
    TGuest guest;
    guest.RoomNo = "0101";
    guest.EnterTime = "2016-03-23 14:00:00";
    guest.Reserved1 = "R1";
    guest.IdCardNo = "110101199001011234";
    guest.Name = "王小明";
    guest.Nationality = "汉";
    guest.GenderID = "1";
    guest.Reserved2 = "R2";
    guest.CountryCode = "CHN";
    guest.ProvinceCode = "11";
    guest.Address = "北京市东城区";
    guest.Birthday = "1990-01-01";
    return guest;
}

const std::string SampleGuestText = "<Guest><RoomNo>0101</RoomNo><EnterTime>2016-03-23 14:00:00</EnterTime>"
                                    "<IdCardTypeID>11</IdCardTypeID><IdCardNo>110101199001011234</IdCardNo>"
                                    "<Name>王小明</Name><Nationality>汉</Nationality><GenderID>1</GenderID>"
                                    "<SalutationID>2</SalutationID><CountryCode>CHN</CountryCode>"
                                    "<ProvinceCode>11</ProvinceCode><Address>北京市东城区</Address>"
                                    "<Birthday>1990-01-01</Birthday></Guest>";

// A police device for the tests: reports its guest (or none), counts calls
// and notes whether every call ran on its service's strand.
class TestPolice : public TBasePolice {
public:
    const TGuest* ReadGuest() override {
        ++Calls;
        OnStrand = OnStrand && Service != nullptr && Service->RunningHere();
        if (Throws) {
            throw std::runtime_error("identity reader offline");
        }
        return HasGuest ? &Guest : nullptr;
    }

    TGuest Guest = SampleGuest();
    bool HasGuest = true;
    bool Throws = false;
    int Calls = 0;
    const TGuardedPolice* Service = nullptr;
    bool OnStrand = true;
};

class PoliceHandlerTest : public kindstest::LogFixture {
protected:
    void SetUp() override {
        LogFixture::SetUp();
        Fresh();
    }
    void TearDown() override {
        PoliceDevice = nullptr;
        LogFixture::TearDown();
    }

    // A new device, its service and an empty log, for each case of a table.
    void Fresh() {
        ResetLog();
        device = std::make_unique<TestPolice>();
        service = std::make_unique<TGuardedPolice>(devices.get_executor(), device.get());
        device->Service = service.get();
    }

    std::string Exchange(const std::string& request) {
        return kindstest::Exchange<TPoliceMessageHandler>(request, service.get(), Context());
    }

    asio::thread_pool devices{2};
    std::unique_ptr<TestPolice> device;
    std::unique_ptr<TGuardedPolice> service;
};

TEST(GuestToXmlTest, PiecesStandInOrderWithDerivedSalutation) {
    EXPECT_EQ(GuestToXml(SampleGuest()), SampleGuestText);

    const struct {
        const char* GenderID;
        const char* Salutation;
    } cases[] = {{"1", "2"}, {"2", "3"}, {"0", "1"}, {"-1", "0"}, {"2147483647", "2147483648"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.GenderID);
        TGuest guest = SampleGuest();
        guest.GenderID = c.GenderID;
        const std::string text = GuestToXml(guest);
        EXPECT_NE(text.find(std::string("<GenderID>") + c.GenderID + "</GenderID><SalutationID>" +
                            c.Salutation + "</SalutationID><CountryCode>"),
                  std::string::npos)
            << text;
    }
}

TEST(GuestToXmlTest, IdCardTypeIsAlwaysElevenAndValuesStayUnescaped) {
    TGuest guest;
    guest.GenderID = "2";
    guest.Name = "O'Neil & <Co>";
    guest.Address = "a&b<c>";
    EXPECT_EQ(GuestToXml(guest),
              "<Guest><RoomNo></RoomNo><EnterTime></EnterTime><IdCardTypeID>11</IdCardTypeID>"
              "<IdCardNo></IdCardNo><Name>O'Neil & <Co></Name><Nationality></Nationality>"
              "<GenderID>2</GenderID><SalutationID>3</SalutationID><CountryCode></CountryCode>"
              "<ProvinceCode></ProvinceCode><Address>a&b<c></Address><Birthday></Birthday>"
              "</Guest>");
}

TEST(GuestToXmlTest, GenderThatIsNoWholeNumberRaisesConversionError) {
    for (const char* gender : {"", "abc", "1.5", "男"}) {
        SCOPED_TRACE(gender);
        TGuest guest = SampleGuest();
        guest.GenderID = gender;
        EXPECT_THROW(GuestToXml(guest), platform::EConvertError);
    }
}

TEST_F(PoliceHandlerTest, AnyRequestGetsTheCurrentGuest) {
    const std::string answer = "<PoliceResponse>" + SampleGuestText + "</PoliceResponse>";
    const std::string requests[] = {"", "hello", "<PoliceRequest type=\"ReadGuest\"/>", "<unclosed", "\r\n"};
    for (const std::string& request : requests) {
        SCOPED_TRACE(request);
        Fresh();
        EXPECT_EQ(Exchange(request), answer + std::string(1, '\0'));
        EXPECT_EQ(device->Calls, 1);
        EXPECT_TRUE(device->OnStrand);
        EXPECT_EQ(LogText(), LogOf({"收到消息: \r\n\t" + Logged(request), "返回结果: \r\n\t" + answer}));
    }
}

TEST_F(PoliceHandlerTest, NoGuestGetsTheEmptyAnswer) {
    device->HasGuest = false;
    EXPECT_EQ(Exchange("x"), std::string("<PoliceResponse></PoliceResponse>\0", 34));
    EXPECT_EQ(LogText(), LogOf({"收到消息: \r\n\tx", "返回结果: \r\n\t<PoliceResponse></PoliceResponse>"}));
}

TEST_F(PoliceHandlerTest, FailuresEndTheRequestWithoutAnswer) {
    enum class Reach { Device, NoDevice, NoService };
    const struct {
        const char* Name;
        Reach Via;
        bool Throws;
        const char* GenderID;
    } cases[] = {
        {"no device", Reach::NoDevice, false, "1"},  {"no service", Reach::NoService, false, "1"},
        {"device throws", Reach::Device, true, "1"}, {"gender not a number", Reach::Device, false, "F"},
        {"gender empty", Reach::Device, false, ""},
    };
    TGuardedPolice noDevice(devices.get_executor(), nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Fresh();
        device->Throws = c.Throws;
        device->Guest.GenderID = c.GenderID;
        // The device start-up attached for the windows is no way around the service.
        PoliceDevice = device.get();
        TGuardedPolice* const police = c.Via == Reach::Device     ? service.get()
                                       : c.Via == Reach::NoDevice ? &noDevice
                                                                  : nullptr;
        EXPECT_EQ(kindstest::Exchange<TPoliceMessageHandler>("q", police, Context()), "");
        // The request, then only the error's message: no answer entry.
        const std::string log = LogText();
        const std::string first = LogOf({"收到消息: \r\n\tq"});
        ASSERT_EQ(log.substr(0, first.size()), first);
        const std::string rest = log.substr(first.size());
        ASSERT_EQ(rest.rfind(kindstest::Stamp, 0), 0u) << rest;
        EXPECT_GT(rest.size(), kindstest::Stamp.size() + 2) << rest;
        EXPECT_EQ(rest.find("\r\n"), rest.size() - 2) << rest;
        EXPECT_EQ(rest.find("返回结果"), std::string::npos) << rest;
        if (c.Throws) {
            EXPECT_EQ(rest, LogOf({"identity reader offline"}));
        }
        EXPECT_EQ(device->Calls, c.Via == Reach::Device ? 1 : 0);
    }
}

TEST_F(PoliceHandlerTest, WriteErrorIsDroppedSilently) {
    kindstest::BrokenConnection connection;
    TPoliceMessageHandler handler(nullptr, service.get());
    EXPECT_NO_THROW(AnswerRequest(connection, handler, "q", Context()));
    EXPECT_EQ(connection.Writes, 1);
    EXPECT_EQ(LogText(), LogOf({"收到消息: \r\n\tq",
                                "返回结果: \r\n\t<PoliceResponse>" + SampleGuestText + "</PoliceResponse>"}));
}

TEST(PoliceDeviceTest, GuestIsCopiedOutOnTheStrand) {
    asio::thread_pool devices{2};
    TestPolice device;
    TGuardedPolice police(devices.get_executor(), &device);
    device.Service = &police;
    EXPECT_TRUE(police.Attached());
    const std::optional<TGuest> guest = police.ReadGuestCopy();
    ASSERT_TRUE(guest.has_value());
    // The device may replace its record once the call is done.
    device.Guest.Name = "replaced";
    EXPECT_EQ(GuestToXml(*guest), SampleGuestText);
    EXPECT_TRUE(device.OnStrand);
    device.HasGuest = false;
    EXPECT_FALSE(police.ReadGuestCopy().has_value());
    EXPECT_EQ(device.Calls, 2);

    TGuardedPolice none(devices.get_executor(), nullptr);
    EXPECT_FALSE(none.Attached());
    EXPECT_FALSE(none.ReadGuestCopy().has_value());
    EXPECT_EQ(device.Calls, 2);
}

} // namespace
