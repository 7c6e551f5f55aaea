#pragma once

#include <optional>
#include <string>

#include "platform/net/TcpServer.h"
#include "server/InterfaceKindsUnit.h"
#include "settings/InterfaceStateUnit.h"
#include "settings/MessageHandlerUnit.h"

// The per-connection routine of the listener: one request cycle. Creates a
// handler of the current interface kind, reads one request up to its NUL
// byte, decodes it, lets the handler answer it, releases the handler and
// closes the connection unless the door-lock kind keeps it open. Every error
// of the cycle becomes one log line holding its message; nothing escapes.
void TCPServerExecute(platform::TConnection& connection, const THandlerServices& services);

// Writes an answer and its NUL byte as one block. A failed write is logged
// as its message when logWriteError is set, else dropped; it never raises.
void SendAnswer(platform::TConnection& connection, const std::string& answer, bool logWriteError);

// The handler's part of a request cycle: its answer, sent when there is
// one, then its closing lines. Gives the answer. The handler's errors
// propagate.
std::optional<std::string> AnswerRequest(platform::TConnection& connection, TMessageHandler& handler,
                                         const std::string& requestText);
