#pragma once

#include <string>

#include "platform/net/TcpServer.h"
#include "request/ActivityUnit.h"
#include "server/FiasKeyHandlerUnit.h"
#include "settings/LogSinkUnit.h"

// What a FIAS listener hands each of its routines; it outlives them.
struct TFiasLinkContext {
    TFiasServices Services;
    TLogSink Log;
    // The window told of each answered key record; none: no one.
    TActivityListener* Activity = nullptr;
};

// What this side of a FIAS link sends once a PMS has connected: LS, LD (IF
// "DL", the door-lock family, and our version), an LR for each record it
// uses (KR, KD, KA), then LA; each dated now (DA yymmdd, TI hhmmss).
std::string FiasLinkOpening();

// The FIAS listener's routine: one read up to an ETX. Bytes before the
// record's STX are logged and passed over. The record is logged as the XML
// requests are ("收到消息: "), before anything is done with it; LS is
// answered with LA, LE ends the link, LA, LD and LR need no answer; KR and
// KD go to the key handler and get their KA, a key record that cannot be
// read included, and its line goes to the window. Each answer is logged
// ("返回数据:", "完成一次操作") once it went out. Any other error (a failed
// read, a record that cannot be read) becomes one log line; the link stays
// open.
platform::TReply FiasExecute(const platform::TRequest& request, const TFiasLinkContext& context);
