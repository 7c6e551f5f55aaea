// One FIAS link's bytes through the FIAS listener's routine: the record
// reader, the key handler over a scripted encoder and the answers. Each read
// up to an ETX must split back into the bytes it came from; a record that
// reads must read back as itself once written; every answer must be one
// record between STX and ETX that reads as LA or KA, a KA with a status of
// OK, UR or RY; and the log must hold no line of the peer's.
//
// Input: one header byte, then the bytes the peer sends.
//   byte 0: bits 0-1 key coder 1's encoder (no driver, refusing, accepting,
//           accepting over a store with no database behind it)

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/thread_pool.hpp>

#include "FuzzSupport.h"
#include "doorlock/BaseDoorlockUnit.h"
#include "doorlock/DoorlockRecordManagerUnit.h"
#include "doorlock/DoorlockServiceUnit.h"
#include "platform/datetime/DateTime.h"
#include "platform/net/TcpServer.h"
#include "server/FiasLinkUnit.h"
#include "server/FiasRecordUnit.h"
#include "settings/LogFileUnit.h"
#include "settings/LogSinkUnit.h"
#include "settings/SysOptionUnit.h"

namespace {

using fuzzsupport::Expect;

class TFuzzDoorlock : public TBaseDoorlock {
public:
    explicit TFuzzDoorlock(bool accept) : accept_(accept) {}
    bool IssueCard(TOperationNotes&, std::string, std::string, std::string, std::string, std::string,
                   platform::TDateTime, platform::TDateTime, platform::TDateTime, platform::TDateTime, bool,
                   int64_t& CardNo) override {
        if (accept_)
            CardNo = 201603232200000101LL;
        return accept_;
    }
    bool ReadCard(TOperationNotes&, int64_t&) override { return false; }
    bool EraseCard(TOperationNotes&) override { return accept_; }

private:
    const bool accept_;
};

// The peer's bytes as the FIAS listener reads them: the next read before its
// ETX; "Max line length exceeded." for more than MaxLineLength bytes without
// one (skipped up to the ETX); the peer's close once nothing is left.
platform::TRequest NextRead(std::string_view& input) {
    const std::size_t etx = input.find(FiasEtx);
    if (etx == std::string_view::npos && input.size() <= platform::MaxLineLength) {
        input = {};
        return {"", "Connection Closed Gracefully.", "127.0.0.1:50000"};
    }
    if (etx == std::string_view::npos || etx > platform::MaxLineLength) {
        input.remove_prefix(etx == std::string_view::npos ? input.size() : etx + 1);
        return {"", "Max line length exceeded.", "127.0.0.1:50000"};
    }
    platform::TRequest request{std::string(input.substr(0, etx)), "", "127.0.0.1:50000"};
    input.remove_prefix(etx + 1);
    return request;
}

bool IsTypeCharacter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool IsType(const std::string& type) {
    return type.size() == 2 && IsTypeCharacter(type[0]) && IsTypeCharacter(type[1]);
}

// Each field of two-character id, no bar in id or value.
bool FieldsRead(const TFiasRecord& record) {
    return std::all_of(record.Fields.begin(), record.Fields.end(), [](const auto& field) {
        return field.first.size() == 2 && field.first.find('|') == std::string::npos &&
               field.second.find('|') == std::string::npos;
    });
}

// The reader on its own: the split gives back the read, a record that
// reads is of a valid type with two-character field ids and reads back as
// itself once written, and one that does not keeps at most a valid type.
void CheckReader(const std::string& bytes) {
    const TFiasFrame frame = SplitFiasFrame(bytes);
    Expect(frame.Skipped + (frame.Record ? FiasStx + *frame.Record : "") == bytes,
           "the split does not give back the read");
    if (!frame.Record)
        return;
    Expect(frame.Record->find(FiasStx) == std::string::npos, "an STX inside the record");
    try {
        const TFiasRecord record = ParseFiasRecord(*frame.Record);
        Expect(IsType(record.Type), "a record read with a type that is none");
        Expect(FieldsRead(record), "a field read with a bad id or a bar in it");
        const std::string written = FiasRecordBytes(record);
        Expect(written.front() == FiasStx && written.back() == FiasEtx &&
                   std::count(written.begin(), written.end(), FiasStx) == 1 &&
                   std::count(written.begin(), written.end(), FiasEtx) == 1,
               "a written record not framed by one STX and one ETX");
        // A read holds no framing byte, so nothing of it is blanked.
        const TFiasRecord again = ParseFiasRecord(FiasRecordText(record));
        Expect(again.Type == record.Type && again.Fields == record.Fields,
               "a written record does not read back as itself");
    } catch (const EFiasRecordError& e) {
        Expect(e.Partial.Type.empty() || IsType(e.Partial.Type),
               "a record that cannot be read keeps a type that is none");
        Expect(FieldsRead(e.Partial), "a record that cannot be read keeps a field that is none");
    }
}

// Every answer is one record between STX and ETX that reads as LA or KA; a
// KA says OK (with the card number), UR or RY.
void CheckAnswer(const std::string& block) {
    Expect(block.size() >= 2 && block.front() == FiasStx && block.back() == FiasEtx,
           "an answer not framed by STX and ETX");
    const std::string_view text = std::string_view(block).substr(1, block.size() - 2);
    Expect(text.find(FiasStx) == std::string_view::npos && text.find(FiasEtx) == std::string_view::npos,
           "a framing byte inside an answer");
    const TFiasRecord answer = ParseFiasRecord(text);
    Expect(answer.Type == "LA" || answer.Type == "KA", "an answer that is neither LA nor KA");
    if (answer.Type != "KA")
        return;
    const std::string status = answer.Field("AS").value_or("");
    Expect(status == "OK" || status == "UR" || status == "RY", "a KA with a status other than OK, UR or RY");
    Expect(status == "OK" || !answer.Field("$2"), "a refused key with a card number");
}

// What the routine reaches, set up once.
struct TWorld {
    fuzzsupport::ScratchDir Dir{"fuzz-fias"};
    TSysOption Settings{Dir.File("Option.ini")};
    TLogFile Log{Dir.File("20160323.LOG"), false, &Settings};
    // A store with no database behind it: an issue fails in it.
    TDoorlockRecordManager BrokenStore{Dir.Dir()};
    TFuzzDoorlock Refusing{false}, Accepting{true};
    asio::thread_pool Devices{1};
    // Key coder 1 in each of the header's modes; key coder 2 has no driver.
    std::unique_ptr<TDoorlockService> Modes[4], Second;
    // A room of the map, one whose codes cannot be read, one with blanks.
    const std::vector<std::pair<std::string, std::string>> Rooms = {
        {"206", "01,02,03"}, {"300", "3,0,0"}, {" A1 ", " 00 , 01 , 02 "}};

    TWorld() {
        Settings.WriteLog = true;
        Settings.SaveDoorlockRecord = true;
        Modes[0] = std::make_unique<TDoorlockService>(Devices.get_executor(), nullptr, nullptr, &Settings);
        Modes[1] = std::make_unique<TDoorlockService>(Devices.get_executor(), &Refusing, nullptr, &Settings);
        Modes[2] = std::make_unique<TDoorlockService>(Devices.get_executor(), &Accepting, nullptr, &Settings);
        Modes[3] =
            std::make_unique<TDoorlockService>(Devices.get_executor(), &Accepting, &BrokenStore, &Settings);
        Second = std::make_unique<TDoorlockService>(Devices.get_executor(), nullptr, nullptr, &Settings);
        platform::SetClock([] { return platform::EncodeDateTime(2016, 3, 23, 22, 0, 0); });
    }
    ~TWorld() {
        for (auto& service : Modes)
            service.reset();
        Second.reset();
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static TWorld world;
    if (size < 1)
        return 0;
    const TFiasLinkContext context{
        TFiasServices{{{"1", *world.Modes[data[0] & 0x03]}, {"2", *world.Second}}, world.Rooms},
        TLogSink(world.Log), nullptr};

    // The link reads the next record while the routine leaves it open; each
    // read consumes at least one byte or ends the link.
    std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
    for (bool open = true; open;) {
        const platform::TRequest request = NextRead(input);
        if (request.error.empty())
            CheckReader(request.bytes);
        const platform::TReply reply = FiasExecute(request, context);
        if (reply.bytes)
            CheckAnswer(*reply.bytes);
        if (reply.written)
            reply.written("");
        open = reply.keepOpen && request.error != "Connection Closed Gracefully.";
    }
    fuzzsupport::CheckLog(world.Log.FileName, "2016-03-23 22:00:00 ", {"收到消息: "});
    return 0;
}
