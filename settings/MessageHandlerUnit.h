#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/xml/XmlDocument.h"
#include "settings/InterfaceStateUnit.h"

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

// One PMS request of any interface kind: logs it, parses it, picks the
// operation from the root's type attribute, carries it out and gives the
// answer. The connection cycle writes the answer and then calls Finish.
// A handler lives for one request.
class TMessageHandler {
public:
    TMessageHandler(TMemoRef memo, TEnvelopeTraits traits);
    virtual ~TMessageHandler() = default;
    TMessageHandler(const TMessageHandler&) = delete;
    TMessageHandler& operator=(const TMessageHandler&) = delete;

    // The answer text without its NUL byte, or none when the request names
    // no operation of the kind. Errors (text that is no XML, a missing
    // child, a value that cannot be read) propagate: nothing is to be sent.
    std::optional<std::string> HandleMessage(const std::string& requestText);

    // After the answer went out, or when there was none: the closing lines.
    void Finish();

    const TEnvelopeTraits& Traits() const { return traits_; }

    // The device's text of the request's last failure; empty when none.
    const std::string& DeviceError() const { return deviceError_; }

protected:
    // Everything after the request's log line; a kind that reads no request
    // replaces it.
    virtual std::optional<std::string> Answer(const std::string& requestText);

    // Carries out the named operation on the parsed request and logs its
    // lines; false when the kind has no operation of that name.
    virtual bool RunOperation(const std::string& operation, const platform::TXmlNode& root);

    // The answer as it stands: after RunOperation, or with empty fields.
    virtual std::string AnswerText() const;

    // The result ladder: "200" and the success rung, or "500" and the
    // failure rung; the rung's lines go to the log.
    static void Settle(bool ok, const TResultRung& success, const TResultRung& failure,
                       std::string& ResultCode, std::string& ResultMessage);

    void NoteDeviceError(const std::string& text) { deviceError_ = text; }

private:
    [[maybe_unused]] TMemoRef memo_; // the main window's memo; never written
    TEnvelopeTraits traits_;
    std::string deviceError_;
};
