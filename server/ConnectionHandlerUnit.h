#pragma once

#include <atomic>
#include <optional>
#include <string>

#include "platform/net/TcpServer.h"
#include "request/ActivityUnit.h"
#include "request/MessageHandlerUnit.h"
#include "server/InterfaceKindsUnit.h"
#include "settings/LogSinkUnit.h"

// What a listener hands each of its request cycles; it outlives them.
struct TListenerContext {
    int Kind = 0; // the interface kind served: 1 door lock, 2 police, 3 member card, 4 hand tag
    THandlerServices Services;
    TLogSink Log;
    // The window told of each finished request; none: no one.
    TActivityListener* Activity = nullptr;
    // Leaves door-lock connections open after their request while true, for
    // every connection; changed by the requests that say so.
    std::atomic<bool> KeepConnectionOpen{false};
};

// The listener's routine: one request cycle. Creates a handler of the
// listener's kind, decodes the request read up to its NUL byte and lets the
// handler answer it. The reply carries the answer and whether the connection
// stays open (the door-lock kind while KeepConnectionOpen is true); once the
// answer went out, the closing lines are written and the request's activity
// goes to the window. Every error of the cycle becomes one log line holding
// its message; nothing escapes.
platform::TReply TCPServerExecute(const platform::TRequest& request, TListenerContext& context);

// A handler's result on its way out: its log entries written now, in one
// write, and the reply carrying bytes, the answer as the listener frames it
// (none: nothing is sent). Once the write ended, in one write: the write's
// error as a log line when the result logs write errors, then the closing
// lines; then the request's activity, from peer, to the window (none: no one).
platform::TReply ResultReply(THandlerResult result, std::optional<std::string> bytes, const TLogSink& log,
                             TActivityListener* activity, const std::string& peer);

// The handler's part of a request cycle: the request's log line, written
// before the handler runs; the handler's log entries once it returned, in
// one write, and its say on keeping connections open; the reply with its
// answer and a NUL byte, when it has one. Once the write ended: the write's
// error as a log line when the kind logs write errors, then the closing
// lines, then the request's activity, from peer, to the context's window.
platform::TReply AnswerRequest(TMessageHandler& handler, const std::string& requestText,
                               TListenerContext& context, const std::string& peer = {});
