#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/xml/XmlDocument.h"
#include "request/HandlerResultUnit.h"
#include "request/InterfaceStateUnit.h"
#include "request/OperationNotesUnit.h"

// Where the kinds' envelopes differ, as data.
struct TEnvelopeTraits {
    // "执行操作->" after the request is parsed.
    bool LogsOperationLine;
    // "返回数据:" with the answer text, then "完成一次操作", after the answer went out.
    bool LogsAnswerLines;
    // A failed write of the answer becomes a log line holding its message.
    bool LogsWriteErrors;
};

// One rung of the result ladder: the answer's result text and the log lines.
struct TResultRung {
    std::string Message;
    std::vector<std::string> LogLines;
};

// One PMS request of any interface kind: parses it, picks the operation from
// the root's type attribute, carries it out and gives back what it came to,
// the answer and the log entries included. The request's own log line comes
// first, from the connection cycle (RequestLogLine). A handler lives for one
// request.
class TMessageHandler {
public:
    TMessageHandler(TMemoRef memo, TEnvelopeTraits traits);
    virtual ~TMessageHandler() = default;
    TMessageHandler(const TMessageHandler&) = delete;
    TMessageHandler& operator=(const TMessageHandler&) = delete;

    // The received request as the log shows it, before anything is done
    // with it.
    static std::string RequestLogLine(const std::string& requestText);

    // Carries the request out, once. No answer when the request names no
    // operation of the kind. Never throws: an error (text that is no XML, a
    // missing child, a value that cannot be read) ends the request without
    // an answer and its message is the last log entry.
    THandlerResult HandleMessage(const std::string& requestText);

protected:
    // The answer; a kind that reads no request replaces it. Errors propagate.
    virtual std::optional<std::string> Answer(const std::string& requestText);

    // Carries out the named operation on the parsed request and logs its
    // lines; false when the kind has no operation of that name.
    virtual bool RunOperation(const std::string& operation, const platform::TXmlNode& root);

    // The answer as it stands: after RunOperation, or with empty fields.
    virtual std::string AnswerText() const;

    // The result ladder: "200" and the success rung, or "500" and the
    // failure rung; the rung's lines go to the log, the outcome to the
    // request's line in the window.
    void Settle(bool ok, const TResultRung& success, const TResultRung& failure, std::string& ResultCode,
                std::string& ResultMessage);

    // A log entry of one line, made now.
    void Log(const std::string& own);
    // The same with text from outside, its control characters escaped.
    void Log(const std::string& own, std::string_view outside);
    // An operation's lines in one entry, and the device's text when it failed.
    void Log(const TOperationNotes& notes);

    // What the request comes to, as it forms.
    THandlerResult& Result() { return result_; }

private:
    // An error ended the request: no answer, no closing lines, its message logged.
    void Fail(const std::string& message);

    [[maybe_unused]] TMemoRef memo_; // the main window's memo; never written
    TEnvelopeTraits traits_;
    THandlerResult result_;
};
