#pragma once

#include "settings/InterfaceStateUnit.h"
#include "platform/net/TcpServer.h"

// The per-connection routine of the listener: one request cycle. Creates a
// handler of the current interface kind, reads one request up to its NUL
// byte, decodes it, lets the handler answer it, releases the handler and
// closes the connection unless the door-lock kind keeps it open. Every error
// of the cycle becomes one log line holding its message; nothing escapes.
void TCPServerExecute(platform::TConnection& connection, TMemoRef memo);
