#include "server/FiasRecordUnit.h"

#include <algorithm>

#include "platform/text/TextUtils.h"

std::optional<std::string> TFiasRecord::Field(std::string_view id) const {
    const auto found =
        std::find_if(Fields.begin(), Fields.end(), [&](const auto& f) { return f.first == id; });
    if (found == Fields.end()) {
        return std::nullopt;
    }
    return found->second;
}

TFiasRecord& TFiasRecord::Add(std::string id, std::string value) {
    Fields.emplace_back(std::move(id), std::move(value));
    return *this;
}

TFiasFrame SplitFiasFrame(std::string_view bytes) {
    const std::size_t stx = bytes.rfind(FiasStx);
    if (stx == std::string_view::npos) {
        return {std::string(bytes), std::nullopt};
    }
    return {std::string(bytes.substr(0, stx)), std::string(bytes.substr(stx + 1))};
}

namespace {

bool IsTypeCharacter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// A record's own text for an error message: it came from outside.
std::string Quoted(std::string_view text) {
    return "'" + platform::EscapeControls(text) + "'";
}

} // namespace

TFiasRecord ParseFiasRecord(std::string_view text) {
    TFiasRecord record;
    if (text.size() < 2 || !IsTypeCharacter(text[0]) || !IsTypeCharacter(text[1])) {
        throw EFiasRecordError("FIAS record " + Quoted(text) + " has no record type", record);
    }
    record.Type = std::string(text.substr(0, 2));
    if (text.size() == 2) {
        return record;
    }
    if (text[2] != '|') {
        throw EFiasRecordError("FIAS record " + Quoted(text) + " has no '|' after its record type", record);
    }
    std::string_view rest = text.substr(3);
    while (!rest.empty()) {
        const std::size_t end = std::min(rest.find('|'), rest.size());
        const std::string_view field = rest.substr(0, end);
        rest.remove_prefix(std::min(end + 1, rest.size()));
        if (field.empty()) {
            continue;
        }
        if (field.size() < 2) {
            throw EFiasRecordError("FIAS record " + record.Type + " has a field " + Quoted(field) +
                                       " without a field id",
                                   record);
        }
        record.Add(std::string(field.substr(0, 2)), std::string(field.substr(2)));
    }
    return record;
}

std::string FiasRecordText(const TFiasRecord& record) {
    std::string text = record.Type + "|";
    for (const auto& [id, value] : record.Fields) {
        std::string field = id + value;
        std::replace_if(
            field.begin(), field.end(), [](char c) { return c == '|' || c == FiasStx || c == FiasEtx; }, ' ');
        text += field + "|";
    }
    return text;
}

std::string FiasRecordBytes(const TFiasRecord& record) {
    return FiasStx + FiasRecordText(record) + FiasEtx;
}
