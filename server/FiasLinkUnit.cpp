#include "server/FiasLinkUnit.h"

#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>

#include "BuildConfig.h"
#include "platform/datetime/DateTime.h"
#include "platform/text/TextUtils.h"
#include "platform/text/WellFormedUtf8.h"
#include "settings/ActivityUnit.h"
#include "settings/LogFileUnit.h"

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

// The answered key record for the operator's window; it must never end the link.
void Publish(TRequestActivity activity, const std::string& peer) noexcept {
    try {
        if (ActivityListened()) {
            activity.Time = platform::Now();
            activity.Peer = peer;
            PublishRequestActivity(activity);
        }
    } catch (...) {
        // The log has the record; the window misses one line.
    }
}

} // namespace

std::string FiasLinkOpening() {
    TFiasRecord description = Dated("LD");
    description.Add("V#", buildconfig::Version).Add("IF", "DL");
    return FiasRecordBytes(Dated("LS")) + FiasRecordBytes(description) +
           Described("KR", "K#KCKTRNWSDADTG#GNGAGDTIKO") + Described("KD", "KCRNWSDATIG#") +
           Described("KA", "ASCTKCWSDATIG#$2") + FiasRecordBytes(Dated("LA"));
}

platform::TReply FiasExecute(const platform::TRequest& request, const TFiasServices& services) {
    platform::TReply reply;
    reply.keepOpen = true;
    try {
        if (!request.error.empty()) {
            throw std::runtime_error(request.error);
        }
        const TFiasFrame frame = SplitFiasFrame(request.bytes);
        if (!frame.Skipped.empty()) {
            // Noise on the line, or a record the next STX cut off.
            WriteLogLine("Passed over before a FIAS record: ", platform::WellFormedUtf8(frame.Skipped));
        }
        if (!frame.Record) {
            return reply;
        }
        const std::string text = platform::WellFormedUtf8(*frame.Record);
        WriteLogLine("收到消息: \r\n", text);
        auto handler = std::make_shared<TFiasKeyHandler>(services);
        std::optional<TFiasRecord> answer;
        bool keyRecord = false;
        try {
            const TFiasRecord record = ParseFiasRecord(text);
            keyRecord = IsKeyRecord(record.Type);
            if (keyRecord) {
                WriteLogLine("执行操作->");
                answer = handler->Answer(record);
            } else if (record.Type == "LS") {
                answer = Dated("LA");
            } else if (record.Type == "LE") {
                reply.keepOpen = false;
            } else if (record.Type != "LA" && record.Type != "LD" && record.Type != "LR") {
                WriteLogLine("FIAS record type " + record.Type + " is not served; no answer.");
            }
        } catch (const EFiasRecordError& e) {
            keyRecord = IsKeyRecord(e.Partial.Type);
            if (!keyRecord) {
                throw;
            }
            // The PMS waits for its answer: it hears why.
            WriteLogLine("执行操作->");
            answer = handler->Unreadable(e.Partial, e.what());
        }
        if (!answer) {
            return reply;
        }
        reply.bytes = FiasRecordBytes(*answer);
        reply.written = [handler, keyRecord, answerText = FiasRecordText(*answer),
                         peer = request.peer](const std::string& writeError) {
            if (!writeError.empty()) {
                WriteLogLine(writeError);
            }
            WriteLogLines({"返回数据:" + platform::EscapeControls(answerText), "完成一次操作"});
            if (keyRecord) {
                Publish(handler->Activity(), peer);
            }
        };
    } catch (const std::exception& e) {
        // The message may quote what the peer sent.
        WriteLogLine("", e.what());
    }
    return reply;
}
