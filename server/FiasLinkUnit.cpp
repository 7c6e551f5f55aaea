#include "server/FiasLinkUnit.h"

#include <cstdio>
#include <exception>
#include <optional>
#include <stdexcept>

#include "BuildConfig.h"
#include "platform/datetime/DateTime.h"
#include "platform/text/TextUtils.h"
#include "platform/text/WellFormedUtf8.h"
#include "request/MessageHandlerUnit.h"
#include "server/ConnectionHandlerUnit.h"

namespace {

// A record of that type with the date (yymmdd) and time (hhmmss) of now.
TFiasRecord Dated(std::string type) {
    const platform::DateTimeParts now = platform::DecodeDateTime(platform::Now());
    char date[16];
    char time[16];
    std::snprintf(date, sizeof date, "%02d%02d%02d", now.Year % 100, now.Month, now.Day);
    std::snprintf(time, sizeof time, "%02d%02d%02d", now.Hour, now.Minute, now.Second);
    return TFiasRecord{std::move(type), {{"DA", date}, {"TI", time}}};
}

// An LR: a record type this side uses and the ids of its fields.
std::string Described(const char* type, const char* fields) {
    return FiasRecordBytes(TFiasRecord{"LR", {{"RI", type}, {"FL", fields}}});
}

bool IsKeyRecord(const std::string& type) {
    return type == "KR" || type == "KD";
}

// The result's answer between STX and ETX; window: told of it (none: no one).
platform::TReply Reply(THandlerResult result, const TFiasLinkContext& context, TActivityListener* window,
                       const std::string& peer) {
    std::optional<std::string> bytes;
    if (result.Answer) {
        bytes = FiasStx + *result.Answer + FiasEtx;
    }
    return ResultReply(std::move(result), std::move(bytes), context.Log, window, peer);
}

// What one record's text comes to; ends: the link ends after it.
platform::TReply Answer(const std::string& text, const TFiasLinkContext& context, const std::string& peer,
                        bool& ends) {
    TFiasKeyHandler handler(context.Services, peer);
    TFiasRecord record;
    try {
        record = ParseFiasRecord(text);
    } catch (const EFiasRecordError& e) {
        if (!IsKeyRecord(e.Partial.Type)) {
            throw;
        }
        return Reply(handler.Unreadable(e.Partial, e.what()), context, context.Activity, peer);
    }
    if (IsKeyRecord(record.Type)) {
        return Reply(handler.Answer(record), context, context.Activity, peer);
    }
    if (record.Type == "LS") {
        return Reply(WithFiasAnswer({}, Dated("LA")), context, nullptr, peer);
    }
    if (record.Type == "LE") {
        ends = true;
    } else if (record.Type != "LA" && record.Type != "LD" && record.Type != "LR") {
        context.Log.Write("FIAS record type " + record.Type + " is not served; no answer.");
    }
    return {};
}

} // namespace

std::string FiasLinkOpening() {
    TFiasRecord description = Dated("LD");
    description.Add("V#", buildconfig::Version).Add("IF", "DL");
    return FiasRecordBytes(Dated("LS")) + FiasRecordBytes(description) +
           Described("KR", "K#KCKTRNWSDADTG#GNGAGDTIKO") + Described("KD", "KCRNWSDATIG#") +
           Described("KA", "ASCTKCWSDATIG#$2") + FiasRecordBytes(Dated("LA"));
}

platform::TReply FiasExecute(const platform::TRequest& request, const TFiasLinkContext& context) {
    platform::TReply reply;
    bool ends = false;
    try {
        if (!request.error.empty()) {
            throw std::runtime_error(request.error);
        }
        const TFiasFrame frame = SplitFiasFrame(request.bytes);
        if (!frame.Skipped.empty()) {
            // Noise on the line, or a record the next STX cut off.
            context.Log.Write("Passed over before a FIAS record: ", platform::WellFormedUtf8(frame.Skipped));
        }
        if (frame.Record) {
            const std::string text = platform::WellFormedUtf8(*frame.Record);
            // In the log before the operation starts: a record cut short by a
            // crash is still on record.
            context.Log.Write(TMessageHandler::RequestLogLine(text));
            reply = Answer(text, context, request.peer, ends);
        }
    } catch (const std::exception& e) {
        // The message may quote what the peer sent.
        context.Log.Write("", e.what());
    }
    reply.keepOpen = !ends;
    return reply;
}
