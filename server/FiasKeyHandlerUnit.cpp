#include "server/FiasKeyHandlerUnit.h"

#include <algorithm>
#include <optional>
#include <stdexcept>

#include "doorlock/DoorlockServiceUnit.h"
#include "platform/datetime/DateTime.h"
#include "platform/text/TextUtils.h"

namespace {

// The request cannot be carried out as it stands.
constexpr const char* Unprocessable = "UR";
// The encoder or the store failed; the same request may work later.
constexpr const char* Retry = "RY";
// Keys one request may ask for: K# has two digits.
constexpr int MaxKeys = 99;

// A fault of the request itself, answered Unprocessable with its text.
class ERefused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

bool AllDigits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A value from outside as it appears in a reason.
std::string Quoted(std::string_view text) {
    return "'" + platform::EscapeControls(text) + "'";
}

std::optional<std::string> Trimmed(const TFiasRecord& record, std::string_view id) {
    std::optional<std::string> value = record.Field(id);
    if (value) {
        value = platform::Trim(*value);
    }
    return value;
}

// A date as yymmdd, in the years 2000 to 2099 that a card holds.
platform::TDateTime DateField(const TFiasRecord& record, std::string_view id) {
    const std::optional<std::string> text = Trimmed(record, id);
    if (!text || text->empty()) {
        throw ERefused("No " + std::string(id) + " (yymmdd)");
    }
    try {
        if (AllDigits(*text) && text->size() == 6) {
            return platform::EncodeDateTime(2000 + std::stoi(text->substr(0, 2)),
                                            std::stoi(text->substr(2, 2)), std::stoi(text->substr(4, 2)));
        }
    } catch (const std::exception&) {
        // No such day; said below.
    }
    throw ERefused(std::string(id) + " " + Quoted(*text) + " is not a date (yymmdd)");
}

// A time of day as hh:mm, hh:mm:ss, hhmm or hhmmss; none when the record has
// no such field.
std::optional<platform::TDateTime> TimeField(const TFiasRecord& record, std::string_view id) {
    const std::optional<std::string> text = Trimmed(record, id);
    if (!text || text->empty()) {
        return std::nullopt;
    }
    // hh:mm[:ss] as hhmm[ss]; anything else stays as it came.
    const bool colons = (text->size() == 5 || text->size() == 8) && (*text)[2] == ':' &&
                        (text->size() == 5 || (*text)[5] == ':');
    const std::string digits =
        colons ? text->substr(0, 2) + text->substr(3, 2) + (text->size() == 8 ? text->substr(6, 2) : "")
               : *text;
    try {
        if (AllDigits(digits) && (digits.size() == 4 || digits.size() == 6)) {
            // A time on day 0 is its fraction of a day.
            return platform::EncodeDateTime(1899, 12, 30, std::stoi(digits.substr(0, 2)),
                                            std::stoi(digits.substr(2, 2)),
                                            digits.size() == 6 ? std::stoi(digits.substr(4, 2)) : 0);
        }
    } catch (const std::exception&) {
        // No such time; said below.
    }
    throw ERefused(std::string(id) + " " + Quoted(*text) + " is not a time (hh:mm or hhmmss)");
}

// KA with its status and text, then what the request said of itself.
TFiasRecord KeyAnswer(const TFiasRecord& request, const std::string& status, const std::string& text) {
    TFiasRecord answer{"KA", {}};
    answer.Add("AS", status).Add("CT", text);
    for (const char* id : {"KC", "WS", "DA", "TI", "G#"}) {
        if (const std::optional<std::string> value = request.Field(id)) {
            answer.Add(id, *value);
        }
    }
    return answer;
}

// Why an operation failed: the device's text, else the operation's last
// line (the driver's refusal, the store's failure).
std::string Reason(const std::string& what, const TOperationNotes& notes) {
    if (!notes.DeviceError.empty()) {
        return what + ": " + notes.DeviceError;
    }
    return notes.LogLines.empty() ? what : what + ": " + notes.LogLines.back();
}

} // namespace

THandlerResult WithFiasAnswer(THandlerResult result, const TFiasRecord& answer) {
    result.Answer = FiasRecordText(answer);
    result.LogsWriteError = true;
    result.ClosingLines = {"返回数据:" + platform::EscapeControls(*result.Answer), "完成一次操作"};
    return result;
}

bool ReadFiasRoomCodes(std::string_view text, TFiasRoom& room) {
    std::vector<std::string> codes;
    for (std::size_t start = 0;;) {
        const std::size_t comma = text.find(',', start);
        codes.push_back(
            platform::Trim(text.substr(start, comma == std::string_view::npos ? comma : comma - start)));
        if (comma == std::string_view::npos) {
            break;
        }
        start = comma + 1;
    }
    if (codes.size() != 3 || !std::all_of(codes.begin(), codes.end(),
                                          [](const auto& c) { return c.size() == 2 && AllDigits(c); })) {
        return false;
    }
    room = TFiasRoom{codes[0], codes[1], codes[2]};
    return true;
}

TFiasRoom FiasRoom(const std::string& roomNumber,
                   const std::vector<std::pair<std::string, std::string>>& rooms) {
    const std::string number = platform::Trim(roomNumber);
    const auto entry = std::find_if(rooms.begin(), rooms.end(), [&](const auto& e) {
        return platform::SameText(platform::Trim(e.first), number);
    });
    TFiasRoom room;
    if (entry != rooms.end()) {
        if (!ReadFiasRoomCodes(entry->second, room)) {
            throw std::runtime_error("The [FiasRooms] entry of room " + Quoted(number) +
                                     " is not Building,Floor,Room");
        }
        return room;
    }
    if (!AllDigits(number) || number.size() < 3 || number.size() > 4) {
        throw std::runtime_error("Room " + Quoted(number) +
                                 " is not in [FiasRooms] and not a floor and a room of three or four digits");
    }
    const std::string floor = number.substr(0, number.size() - 2);
    return TFiasRoom{"00", floor.size() == 1 ? "0" + floor : floor, number.substr(number.size() - 2)};
}

THandlerResult TFiasKeyHandler::Answer(const TFiasRecord& request) {
    result_.Activity.Operation = request.Type;
    Log("执行操作->");
    try {
        return Answered(request.Type == "KR" ? IssueKeys(request) : DeleteKey(request));
    } catch (const ERefused& refusal) {
        return Answered(Refuse(request, refusal.what()));
    }
}

THandlerResult TFiasKeyHandler::Unreadable(const TFiasRecord& partial, const std::string& why) {
    result_.Activity.Operation = partial.Type;
    // The PMS waits for its answer: it hears why.
    Log("执行操作->");
    return Answered(Refuse(partial, why));
}

void TFiasKeyHandler::Log(const std::string& own) {
    result_.AddLog(own);
}

void TFiasKeyHandler::Log(const std::string& own, std::string_view outside) {
    result_.AddLog(own, outside);
}

void TFiasKeyHandler::Log(const TOperationNotes& notes) {
    result_.AddLog(notes.LogLines);
}

TRequestOrigin TFiasKeyHandler::Origin(const TFiasRecord& request) const {
    return TRequestOrigin{"FIAS", peer_, request.Field("WS").value_or("")};
}

const TFiasEncoder& TFiasKeyHandler::Encoder(const TFiasRecord& request) const {
    const std::string coder = Trimmed(request, "KC").value_or("");
    if (services_.Encoders.empty()) {
        throw ERefused("No encoder serves key records");
    }
    if (coder.empty()) {
        return services_.Encoders.front();
    }
    const auto found = std::find_if(services_.Encoders.begin(), services_.Encoders.end(),
                                    [&](const TFiasEncoder& e) { return platform::SameText(e.Name, coder); });
    if (found == services_.Encoders.end()) {
        throw ERefused("Unknown key coder " + Quoted(coder));
    }
    return *found;
}

TFiasRecord TFiasKeyHandler::IssueKeys(const TFiasRecord& request) {
    const std::string roomNumber = request.Field("RN").value_or("");
    result_.Activity.Room = roomNumber;
    const std::string keysText = Trimmed(request, "K#").value_or("1");
    const int keys = AllDigits(keysText) && keysText.size() <= 2 ? std::stoi(keysText) : 0;
    if (keys < 1 || keys > MaxKeys) {
        throw ERefused("K# " + Quoted(keysText) + " is not a number of keys from 1 to " +
                       std::to_string(MaxKeys));
    }
    const std::string keyType = Trimmed(request, "KT").value_or("");
    if (keyType != "N" && keyType != "D") {
        throw ERefused("KT " + Quoted(keyType) + " is neither N (new) nor D (duplicate)");
    }
    const TFiasEncoder& encoder = Encoder(request);
    TFiasRoom room;
    try {
        room = FiasRoom(roomNumber, services_.Rooms);
    } catch (const std::runtime_error& e) {
        throw ERefused(e.what());
    }

    // Arrival at the request's time when the guest arrives today, else from
    // the day's start; departure at DT, noon without it.
    const platform::TDateTime arrival = DateField(request, "GA");
    const platform::TDateTime departure = DateField(request, "GD");
    const bool arrivesToday = request.Field("DA") && DateField(request, "DA") == arrival;
    const std::optional<platform::TDateTime> requestTime = TimeField(request, "TI");
    TIssueOrder order;
    order.RegisterId = request.Field("G#").value_or("");
    order.BuildingCode = room.BuildingCode;
    order.FloorCode = room.FloorCode;
    order.RoomCode = room.RoomCode;
    order.GuestName = request.Field("GN").value_or("");
    order.CheckIn = arrival + (arrivesToday ? requestTime.value_or(0) : 0);
    order.CheckOut = departure + TimeField(request, "DT").value_or(0.5);
    order.IsCopy = keyType == "D";
    order.Workstation = request.Field("WS").value_or("");
    if (!(order.CheckOut > order.CheckIn)) {
        throw ERefused("The departure (GD, DT) is not after the arrival (GA, TI)");
    }

    // The first key as asked, the others as its copies, one after another.
    int64_t cardNo = 0;
    for (int made = 0; made < keys; ++made) {
        TOperationNotes notes;
        TIssueOutcome outcome;
        try {
            outcome = encoder.Service.IssueGuestCard(order, RequestIssuePolicy, notes, Origin(request));
        } catch (const std::exception& e) {
            Log(notes);
            return Fail(request, Unprocessable, e.what());
        }
        Log(notes);
        if (!outcome.Issued) {
            const std::string what = made > 0
                                         ? std::to_string(made) + " of " + std::to_string(keys) + " keys made"
                                         : "No key made";
            return Fail(request, Retry, Reason(what, notes));
        }
        cardNo = made == 0 ? outcome.CardNo : cardNo;
        order.IsCopy = true;
    }
    Log("", "房间(" + roomNumber + ")发卡成功");
    result_.Activity.Result = TRequestResult::Succeeded;
    result_.Activity.CardNo = cardNo;
    return KeyAnswer(request, "OK", "OK").Add("$2", std::to_string(cardNo));
}

TFiasRecord TFiasKeyHandler::DeleteKey(const TFiasRecord& request) {
    const TFiasEncoder& encoder = Encoder(request);
    TOperationNotes notes;
    const bool ok = encoder.Service.EraseCard(notes, Origin(request));
    Log(notes);
    if (!ok) {
        return Fail(request, Retry, Reason("No key deleted", notes));
    }
    Log("成功！");
    Log("注销卡成功");
    result_.Activity.Result = TRequestResult::Succeeded;
    return KeyAnswer(request, "OK", "OK");
}

TFiasRecord TFiasKeyHandler::Refuse(const TFiasRecord& request, const std::string& why) {
    Log("", why);
    return Fail(request, Unprocessable, why);
}

TFiasRecord TFiasKeyHandler::Fail(const TFiasRecord& request, const std::string& status,
                                  const std::string& why) {
    // The result line of the operation, as the XML requests have theirs.
    if (request.Type == "KR") {
        Log("", "房间(" + request.Field("RN").value_or("") + ")发卡失败");
    } else {
        Log("注销卡失败");
    }
    result_.Activity.Result = TRequestResult::Failed;
    result_.Activity.ErrorText = why;
    return KeyAnswer(request, status, why);
}
