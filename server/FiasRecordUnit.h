#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The FIAS record framing: each record stands between STX and ETX.
inline constexpr char FiasStx = '\x02';
inline constexpr char FiasEtx = '\x03';

// One FIAS record: a two-character record type ("KR"), then its fields in
// order, each a two-character field id ("RN", "G#", "$2") and its value.
struct TFiasRecord {
    std::string Type;
    std::vector<std::pair<std::string, std::string>> Fields;

    // The value of the first field with that id; none when the record has none.
    std::optional<std::string> Field(std::string_view id) const;
    TFiasRecord& Add(std::string id, std::string value);
};

// A record that cannot be read. Holds what was read before the fault, the
// record type included when that much could be.
class EFiasRecordError : public std::runtime_error {
public:
    EFiasRecordError(const std::string& why, TFiasRecord partial)
        : std::runtime_error(why), Partial(std::move(partial)) {}
    TFiasRecord Partial;
};

// What one read up to an ETX holds: the bytes before its last STX, which
// belong to no record (noise, or a record cut off by the next STX), and the
// record text after that STX; no record without an STX.
struct TFiasFrame {
    std::string Skipped;
    std::optional<std::string> Record;
};

TFiasFrame SplitFiasFrame(std::string_view bytes);

// Reads the text between STX and ETX: the record type of two letters or
// digits, then "|" and the fields, each ended by "|" (the last one may go
// without). Empty fields between two "|" are passed over. Throws
// EFiasRecordError for a type that cannot be read, a type not followed by
// "|", and a field shorter than its id.
TFiasRecord ParseFiasRecord(std::string_view text);

// The record as text: its type, "|", then each field id with its value and
// "|". A "|", STX or ETX inside a value, which would end the field or the
// record, becomes a blank.
std::string FiasRecordText(const TFiasRecord& record);

// The record as it goes on the wire: STX, its text, ETX.
std::string FiasRecordBytes(const TFiasRecord& record);
