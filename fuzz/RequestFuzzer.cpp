// One connection's bytes through the per-connection routine: framing, the
// request decoder and the handler of the chosen kind, with test devices
// behind the handlers and a real record store on a scratch database. Every
// answer must be well framed, and the log must hold no line of the peer's.
//
// Input: three header bytes, then the bytes the peer sends.
//   byte 0: bits 0-1 kind (door lock, police, member card, hand tag),
//           bits 2-3 device (none, refusing, accepting, the real encoder
//           driver with no encoder attached / a throwing device),
//           bit 4 KeepConnectionOpen at start, bit 5 every write fails
//   byte 1: bit 0 UseNativeDoorlockDb, bit 1 SaveDoorlockRecord,
//           bits 2-4 DelayMinutes, bits 5-7 DelayMinutes2 (from a table)
//   byte 2: which text the devices hand back (from a table)

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <sqlite3.h>

#include <asio/thread_pool.hpp>

#include "FuzzSupport.h"
#include "doorlock/BaseDoorlockUnit.h"
#include "doorlock/DoorlockRecordManagerUnit.h"
#include "doorlock/DoorlockServiceUnit.h"
#include "doorlock/StoreSchema.h"
#include "doorlock/StrevanUnit.h"
#include "kinds/BaseHandUnit.h"
#include "kinds/BaseMemberUnit.h"
#include "kinds/BasePoliceUnit.h"
#include "platform/datetime/DateTime.h"
#include "platform/net/TcpServer.h"
#include "platform/xml/XmlDocument.h"
#include "request/InterfaceStateUnit.h"
#include "server/ConnectionHandlerUnit.h"
#include "settings/LogFileUnit.h"
#include "settings/LogSinkUnit.h"
#include "settings/SysOptionUnit.h"

namespace {

using fuzzsupport::Expect;

enum class DeviceMode { None, Refusing, Accepting, Special };

const int32_t Delays[] = {0, 30, -30, 1440, 5'256'000, INT32_MAX, INT32_MIN, -1};

const std::string DeviceTexts[] = {
    "",
    "00010203",
    "<a>&amp;\"'",
    std::string("\xC3\x28\xFF", 3),
    "9223372036854775808",
    std::string(5000, 'A'),
    "中文 名字",
    " -2147483648 ",
};

// The peer's bytes as the listener frames them: the next request before its
// NUL byte; "Max line length exceeded." for more than MaxLineLength bytes
// without one (skipped up to the NUL); the peer's close once nothing is left.
platform::TRequest NextRequest(std::string_view& input) {
    const std::size_t nul = input.find('\0');
    if (nul == std::string_view::npos && input.size() <= platform::MaxLineLength) {
        input = {};
        return {"", "Connection Closed Gracefully.", "127.0.0.1:50000"};
    }
    if (nul == std::string_view::npos || nul > platform::MaxLineLength) {
        input.remove_prefix(nul == std::string_view::npos ? input.size() : nul + 1);
        return {"", "Max line length exceeded.", "127.0.0.1:50000"};
    }
    platform::TRequest request{std::string(input.substr(0, nul)), "", "127.0.0.1:50000"};
    input.remove_prefix(nul + 1);
    return request;
}

class TFuzzDoorlock : public TBaseDoorlock {
public:
    bool Accept = false;
    bool IssueCard(TOperationNotes&, std::string, std::string, std::string, std::string RoomCode, std::string,
                   platform::TDateTime, platform::TDateTime, platform::TDateTime, platform::TDateTime, bool,
                   int64_t& CardNo) override {
        if (Accept)
            CardNo = 201603231400LL * 1000 + static_cast<int64_t>(RoomCode.size());
        return Accept;
    }
    bool ReadCard(TOperationNotes&, int64_t& CardNo) override {
        if (Accept)
            CardNo = 9'223'372'036'854'775'807LL;
        return Accept;
    }
    bool EraseCard(TOperationNotes&) override { return Accept; }
};

class TFuzzHand : public TBaseHand {
public:
    DeviceMode Mode = DeviceMode::None;
    std::string Text;
    bool Answer(std::string& HandNo) {
        if (Mode == DeviceMode::Special)
            throw std::runtime_error("hand-tag device fault");
        HandNo = Text;
        return Mode == DeviceMode::Accepting;
    }
    bool IssueHand(std::string& HandNo) override { return Answer(HandNo); }
    bool ReadHand(std::string& HandNo) override { return Answer(HandNo); }
    bool EraseHand(std::string& HandNo) override { return Answer(HandNo); }
};

class TFuzzMember : public TBaseMember {
public:
    DeviceMode Mode = DeviceMode::None;
    std::string Text;
    bool WriteMemberCard(std::string, std::string, std::string, std::string, int) override {
        return Result();
    }
    bool ReadMemberCard(bool, std::string& CardNo, std::string& Password, std::string& ExpireDate,
                        std::string& GuestName, std::string& Score, int) override {
        CardNo = Password = ExpireDate = GuestName = Score = Text;
        return Result();
    }
    bool PrintMemberCard(std::string, std::string) override { return Result(); }

private:
    bool Result() {
        if (Mode == DeviceMode::Special)
            throw std::runtime_error("member-card device fault");
        return Mode == DeviceMode::Accepting;
    }
};

class TFuzzPolice : public TBasePolice {
public:
    DeviceMode Mode = DeviceMode::None;
    TGuest Guest;
    const TGuest* ReadGuest() override {
        if (Mode == DeviceMode::Special)
            throw std::runtime_error("police device fault");
        return Mode == DeviceMode::Accepting ? &Guest : nullptr;
    }
};

void Exec(sqlite3* db, const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        std::string message = error ? error : "sqlite error";
        sqlite3_free(error);
        fuzzsupport::Fail(message);
    }
}

// The process-wide objects the routine reaches, set up once.
struct TWorld {
    fuzzsupport::ScratchDir Dir{"fuzz-request"};
    TSysOption Settings{Dir.File("Option.ini")};
    TLogFile Log{Dir.File("20160323.LOG"), false, &Settings};
    std::unique_ptr<TDoorlockRecordManager> Store;
    sqlite3* Db = nullptr;
    TFuzzDoorlock TestDoorlock;
    TStrevan Driver;
    asio::thread_pool Devices{1};
    // One door-lock service per device mode: none, the real driver (no
    // encoder behind it), the scripted one.
    std::unique_ptr<TDoorlockService> NoDriver, RealDriver, TestDriver;
    TFuzzHand Hand;
    TFuzzMember Member;
    TFuzzPolice Police;
    // The other kinds' services: over no device, and over the scripted one.
    std::unique_ptr<TGuardedHand> NoHand, HandService;
    std::unique_ptr<TGuardedMember> NoMember, MemberService;
    std::unique_ptr<TGuardedPolice> NoPolice, PoliceService;
    // What the listener hands its request cycles: the kind and services
    // change with each input.
    TListenerContext Listener;
    uint64_t Runs = 0;

    TWorld() {
        if (sqlite3_open(Dir.File("Client.mdb").c_str(), &Db) != SQLITE_OK)
            fuzzsupport::Fail("cannot create Client.mdb");
        for (const storeschema::TTable& table : storeschema::Tables(storeschema::TBackend::File))
            for (const std::string& statement : table.Create)
                Exec(Db, statement.c_str());
        Store = std::make_unique<TDoorlockRecordManager>(Dir.Dir());
        Store->Open();
        Settings.WriteLog = true;
        Listener.Log = TLogSink(Log);
        NoDriver =
            std::make_unique<TDoorlockService>(Devices.get_executor(), nullptr, Store.get(), &Settings);
        RealDriver =
            std::make_unique<TDoorlockService>(Devices.get_executor(), &Driver, Store.get(), &Settings);
        TestDriver =
            std::make_unique<TDoorlockService>(Devices.get_executor(), &TestDoorlock, Store.get(), &Settings);
        NoHand = std::make_unique<TGuardedHand>(Devices.get_executor(), nullptr);
        HandService = std::make_unique<TGuardedHand>(Devices.get_executor(), &Hand);
        NoMember = std::make_unique<TGuardedMember>(Devices.get_executor(), nullptr);
        MemberService = std::make_unique<TGuardedMember>(Devices.get_executor(), &Member);
        NoPolice = std::make_unique<TGuardedPolice>(Devices.get_executor(), nullptr);
        PoliceService = std::make_unique<TGuardedPolice>(Devices.get_executor(), &Police);
        platform::SetClock([] { return platform::EncodeDateTime(2016, 3, 23, 22, 0, 0); });
    }
    ~TWorld() {
        NoDriver.reset();
        RealDriver.reset();
        TestDriver.reset();
        NoHand.reset();
        HandService.reset();
        NoMember.reset();
        MemberService.reset();
        NoPolice.reset();
        PoliceService.reset();
        Store.reset();
        sqlite3_close(Db);
    }

    // The tables would otherwise grow for the whole run and slow it down.
    void Prune() {
        if (++Runs % 5000 == 0)
            Exec(Db, "delete from T_Room; delete from T_IssueCardRecord;");
    }
};

// Every answer is one block ending in its only NUL byte; a door-lock answer
// is a DoorResponse with a result code of "200" or "500".
void CheckAnswers(int kind, const std::vector<std::string>& writes) {
    for (const std::string& block : writes) {
        Expect(!block.empty() && block.back() == '\0', "answer without its NUL byte");
        Expect(block.find('\0') == block.size() - 1, "NUL byte inside an answer");
        if (kind != 1)
            continue;
        platform::TXmlDocument answer;
        answer.LoadFromString(std::string_view(block).substr(0, block.size() - 1));
        const platform::TXmlNode root = answer.Root();
        Expect(root.Name() == "DoorResponse", "door-lock answer is not a DoorResponse");
        const std::string code = root.Element(1).Value();
        Expect(code == "200" || code == "500", "door-lock answer with a result code other than 200 or 500");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static TWorld world;
    if (size < 3)
        return 0;
    const int kind = (data[0] & 0x03) + 1;
    const auto mode = static_cast<DeviceMode>((data[0] >> 2) & 0x03);
    const std::string& text = DeviceTexts[data[2] % std::size(DeviceTexts)];

    world.Settings.UseNativeDoorlockDb = (data[1] & 0x01) != 0;
    world.Settings.SaveDoorlockRecord = (data[1] & 0x02) != 0;
    world.Settings.DelayMinutes = Delays[(data[1] >> 2) & 0x07];
    world.Settings.DelayMinutes2 = Delays[(data[1] >> 5) & 0x07];

    world.TestDoorlock.Accept = mode == DeviceMode::Accepting;
    TDoorlockService* const doorlock = mode == DeviceMode::None      ? world.NoDriver.get()
                                       : mode == DeviceMode::Special ? world.RealDriver.get()
                                                                     : world.TestDriver.get();
    world.Hand.Mode = world.Member.Mode = world.Police.Mode = mode;
    world.Hand.Text = world.Member.Text = text;
    world.Police.Guest = TGuest{text, text, text, text, text, text, text, text, text, text, text, text};
    const bool attached = mode != DeviceMode::None;
    const THandlerServices services{.Memo = nullptr,
                                    .Doorlock = doorlock,
                                    .Hand = attached ? world.HandService.get() : world.NoHand.get(),
                                    .Member = attached ? world.MemberService.get() : world.NoMember.get(),
                                    .Police = attached ? world.PoliceService.get() : world.NoPolice.get()};

    world.Listener.Kind = kind;
    world.Listener.Services = services;
    world.Listener.KeepConnectionOpen = (data[0] & 0x10) != 0;

    // The listener reads the next request while the cycle leaves the connection
    // open; each cycle consumes at least one byte or ends the connection.
    std::string_view input(reinterpret_cast<const char*>(data) + 3, size - 3);
    const bool writesFail = (data[0] & 0x20) != 0;
    std::vector<std::string> writes;
    for (bool open = true; open;) {
        const platform::TRequest request = NextRequest(input);
        const platform::TReply reply = TCPServerExecute(request, world.Listener);
        if (reply.bytes && !writesFail)
            writes.push_back(*reply.bytes);
        reply.written(reply.bytes && writesFail ? "Socket Error # 32 Broken pipe." : "");
        open = reply.keepOpen && request.error != "Connection Closed Gracefully." &&
               !(reply.bytes && writesFail);
    }
    CheckAnswers(kind, writes);
    fuzzsupport::CheckLog(world.Log.FileName, "2016-03-23 22:00:00 ", {"收到消息: ", "返回结果: "});
    world.Prune();
    return 0;
}
