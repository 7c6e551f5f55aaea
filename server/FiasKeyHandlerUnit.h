#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "doorlock/RequestOriginUnit.h"
#include "request/HandlerResultUnit.h"
#include "request/OperationNotesUnit.h"
#include "server/FiasRecordUnit.h"

class TDoorlockService;

// An encoder as the FIAS key records name it: the key coder field (KC)
// holds its name.
struct TFiasEncoder {
    std::string Name;
    TDoorlockService& Service;
};

// What the key records reach: the encoders start-up hands the FIAS
// listener, and the room map of its settings.
struct TFiasServices {
    // A record's KC names one of them; a record without KC goes to the first.
    std::vector<TFiasEncoder> Encoders;
    // [FiasRooms]: the PMS's room numbers, each with "Building,Floor,Room".
    std::vector<std::pair<std::string, std::string>> Rooms;
};

// A room as the card names it.
struct TFiasRoom {
    std::string BuildingCode;
    std::string FloorCode;
    std::string RoomCode;

    bool operator==(const TFiasRoom&) const = default;
};

// Reads a [FiasRooms] value: three codes of two digits, comma-separated,
// blanks around each allowed. False when it is not that.
bool ReadFiasRoomCodes(std::string_view text, TFiasRoom& room);

// The room a PMS's room number (RN) stands for: its [FiasRooms] entry;
// without one, the last two digits are the room, the one or two digits
// before them the floor (written with two digits) and the building 00.
// Throws std::runtime_error saying why when neither gives a room: an entry
// that cannot be read, or a number that is not three or four digits.
TFiasRoom FiasRoom(const std::string& roomNumber,
                   const std::vector<std::pair<std::string, std::string>>& rooms);

// result with the record as its answer, its text without STX and ETX; once
// it went out, "返回数据:" with that text and "完成一次操作" are written, a
// failed write before them.
THandlerResult WithFiasAnswer(THandlerResult result, const TFiasRecord& answer);

// Carries out one key request (KR) or key delete (KD) on the encoder its KC
// names and gives back what it came to: the key answer (KA) as the result's
// answer, the record's text without STX and ETX: "OK" with the card number
// in $2, or an error status with the reason in CT; KC, WS, DA, TI and G#
// come back as they came. "UR" when the request cannot be carried out as it
// stands, "RY" when the encoder or the card record store failed and the
// same request may work later. The operation's lines are the result's log
// entries, its line for the window its activity. The card journal names
// the FIAS interface, peer (its address and port) and the record's WS as
// who asked. Lives for one record.
class TFiasKeyHandler {
public:
    TFiasKeyHandler(const TFiasServices& services, std::string peer)
        : services_(services), peer_(std::move(peer)) {}

    THandlerResult Answer(const TFiasRecord& request);
    // The answer to a key record that could not be read (what of it was).
    THandlerResult Unreadable(const TFiasRecord& partial, const std::string& why);

private:
    TFiasRecord IssueKeys(const TFiasRecord& request);
    TFiasRecord DeleteKey(const TFiasRecord& request);
    TFiasRecord Refuse(const TFiasRecord& request, const std::string& why);
    TFiasRecord Fail(const TFiasRecord& request, const std::string& status, const std::string& why);
    const TFiasEncoder& Encoder(const TFiasRecord& request) const;
    THandlerResult Answered(const TFiasRecord& answer) { return WithFiasAnswer(std::move(result_), answer); }

    // A log entry of one line, made now.
    void Log(const std::string& own);
    // The same with text from outside, its control characters escaped.
    void Log(const std::string& own, std::string_view outside);
    // An operation's lines in one entry.
    void Log(const TOperationNotes& notes);

    // Who asked, for the card journal.
    TRequestOrigin Origin(const TFiasRecord& request) const;

    const TFiasServices& services_;
    const std::string peer_;
    THandlerResult result_;
};
