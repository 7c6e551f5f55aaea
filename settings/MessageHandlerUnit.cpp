#include "settings/MessageHandlerUnit.h"

#include "platform/text/TextUtils.h"
#include "settings/LogFileUnit.h"

TMessageHandler::TMessageHandler(TMemoRef memo, TEnvelopeTraits traits) : memo_(memo), traits_(traits) {}

std::optional<std::string> TMessageHandler::HandleMessage(const std::string& requestText) {
    WriteLogLine("收到消息: \r\n", requestText);
    return Answer(requestText);
}

std::optional<std::string> TMessageHandler::Answer(const std::string& requestText) {
    platform::TXmlDocument document;
    document.LoadFromString(requestText);
    const platform::TXmlNode root = document.Root();
    const std::string operation = platform::Trim(root.AttributeByName("type"));
    if (traits_.LogsOperationLine) {
        WriteLogLine("执行操作->");
    }
    if (!RunOperation(operation, root)) {
        return std::nullopt;
    }
    return AnswerText();
}

bool TMessageHandler::RunOperation(const std::string&, const platform::TXmlNode&) {
    return false;
}

std::string TMessageHandler::AnswerText() const {
    return {};
}

void TMessageHandler::Finish() {
    if (traits_.LogsAnswerLines) {
        // One write for both.
        WriteLogLines({"返回数据:" + platform::EscapeControls(AnswerText()), "完成一次操作"});
    }
}

void TMessageHandler::Settle(bool ok, const TResultRung& success, const TResultRung& failure,
                             std::string& ResultCode, std::string& ResultMessage) {
    const TResultRung& rung = ok ? success : failure;
    ResultCode = ok ? "200" : "500";
    ResultMessage = rung.Message;
    for (const std::string& line : rung.LogLines) {
        // Rung lines are one line each and may quote a request value or a
        // device's text.
        WriteLogLine("", line);
    }
}
