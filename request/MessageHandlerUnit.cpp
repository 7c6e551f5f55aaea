#include "request/MessageHandlerUnit.h"

#include <exception>

#include "platform/datetime/DateTime.h"
#include "platform/text/TextUtils.h"

TMessageHandler::TMessageHandler(TMemoRef memo, TEnvelopeTraits traits) : memo_(memo), traits_(traits) {}

std::string TMessageHandler::RequestLogLine(const std::string& requestText) {
    return "收到消息: \r\n" + platform::EscapeControls(requestText);
}

THandlerResult TMessageHandler::HandleMessage(const std::string& requestText) {
    try {
        result_.Answer = Answer(requestText);
        if (!result_.Answer) {
            result_.Activity.Result = TRequestResult::NoAnswer;
        }
        result_.LogsWriteError = traits_.LogsWriteErrors;
        if (traits_.LogsAnswerLines) {
            // Also for a request that named no operation: the empty answer.
            result_.ClosingLines = {"返回数据:" + platform::EscapeControls(AnswerText()), "完成一次操作"};
        }
    } catch (const std::exception& e) {
        Fail(e.what());
    } catch (...) {
        Fail("Unknown error");
    }
    return std::move(result_);
}

void TMessageHandler::Fail(const std::string& message) {
    result_.Answer.reset();
    result_.LogsWriteError = false;
    result_.ClosingLines.clear();
    result_.Activity.Result = TRequestResult::NoAnswer;
    result_.Activity.ErrorText = message;
    // The message may quote what the peer sent.
    Log("", message);
}

std::optional<std::string> TMessageHandler::Answer(const std::string& requestText) {
    platform::TXmlDocument document;
    document.LoadFromString(requestText);
    const platform::TXmlNode root = document.Root();
    const std::string operation = platform::Trim(root.AttributeByName("type"));
    result_.Activity.Operation = operation;
    if (traits_.LogsOperationLine) {
        Log("执行操作->");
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

void TMessageHandler::Settle(bool ok, const TResultRung& success, const TResultRung& failure,
                             std::string& ResultCode, std::string& ResultMessage) {
    const TResultRung& rung = ok ? success : failure;
    ResultCode = ok ? "200" : "500";
    ResultMessage = rung.Message;
    result_.Activity.Result = ok ? TRequestResult::Succeeded : TRequestResult::Failed;
    if (!ok && result_.Activity.ErrorText.empty()) {
        // Without the device's reason, the answer's.
        result_.Activity.ErrorText = platform::Trim(rung.Message);
    }
    for (const std::string& line : rung.LogLines) {
        // Rung lines are one line each and may quote a request value or a
        // device's text.
        Log("", line);
    }
}

void TMessageHandler::Log(const std::string& own) {
    result_.AddLog(own);
}

void TMessageHandler::Log(const std::string& own, std::string_view outside) {
    result_.AddLog(own, outside);
}

void TMessageHandler::Log(const TOperationNotes& notes) {
    result_.AddLog(notes.LogLines);
    if (!notes.DeviceError.empty()) {
        // Why the device failed, for the request's line in the window.
        result_.Activity.ErrorText = notes.DeviceError;
    }
}
