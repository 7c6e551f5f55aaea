#pragma once

#include <string>

#include "platform/net/TcpServer.h"
#include "server/InterfaceKindsUnit.h"
#include "settings/InterfaceStateUnit.h"
#include "settings/MessageHandlerUnit.h"

// The listener's routine: one request cycle. Creates a handler of the current
// interface kind, decodes the request read up to its NUL byte and lets the
// handler answer it. The reply carries the answer and whether the connection
// stays open (the door-lock kind while KeepConnectionOpen is true); once the
// answer went out, the handler writes its closing lines and is released, and
// the cycle's activity is published. Every error of the cycle becomes one log
// line holding its message; nothing escapes.
platform::TReply TCPServerExecute(const platform::TRequest& request, const THandlerServices& services);

// The handler's part of a request cycle: its answer and a NUL byte, when it
// has one; once the write ended, the write's error as a log line when the
// kind logs write errors, then the handler's closing lines. The handler's
// errors propagate; it must outlive the reply.
platform::TReply AnswerRequest(TMessageHandler& handler, const std::string& requestText);
