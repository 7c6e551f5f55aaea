#include "doorlock/CardJournalUnit.h"

#include "platform/db/DbDateTime.h"
#include "platform/text/WellFormedUtf8.h"

namespace {

using platform::TDbDateTime;
using platform::TDbSession;

// A text column as text, NULL as empty.
struct TText {
    std::string value;
    soci::indicator indicator = soci::i_null;

    void Into(soci::statement& statement) { statement.exchange(soci::into(value, indicator)); }
    std::string Value() const { return indicator == soci::i_ok ? value : std::string(); }
};

} // namespace

void InsertCardJournalEntry(soci::session& sql, TDbSession::TKind kind, const TCardJournalEntry& entry) {
    // What is stored is UTF-8 whatever reached us; a server refuses anything else.
    const std::string workstation = platform::WellFormedUtf8(entry.Workstation);
    const std::string encoder = platform::WellFormedUtf8(entry.Encoder);
    const std::string interfaceName = platform::WellFormedUtf8(entry.Interface);
    const std::string peer = platform::WellFormedUtf8(entry.Peer);
    const std::string operation = platform::WellFormedUtf8(entry.Operation);
    const std::string room = platform::WellFormedUtf8(entry.RoomNo);
    const std::string cardNo = platform::WellFormedUtf8(entry.CardNo);
    const std::string guest = platform::WellFormedUtf8(entry.GuestName);
    const std::string result = platform::WellFormedUtf8(entry.ResultCode);
    const std::string reason = platform::WellFormedUtf8(entry.Reason);
    TDbDateTime time(kind, entry.OperationTime);
    TDbDateTime start(kind, entry.CardStart);
    TDbDateTime end(kind, entry.CardEnd);
    soci::statement statement(sql);
    time.Use(statement, "OperationTime");
    statement.exchange(soci::use(workstation, "Workstation"));
    statement.exchange(soci::use(encoder, "Encoder"));
    statement.exchange(soci::use(interfaceName, "Interface"));
    statement.exchange(soci::use(peer, "Peer"));
    statement.exchange(soci::use(operation, "Operation"));
    statement.exchange(soci::use(room, "RoomNo"));
    statement.exchange(soci::use(cardNo, "CardNo"));
    start.UseOrNull(statement, "CardStart");
    end.UseOrNull(statement, "CardEnd");
    statement.exchange(soci::use(guest, "GuestName"));
    statement.exchange(soci::use(result, "ResultCode"));
    statement.exchange(soci::use(reason, "Reason"));
    platform::PrepareOnce(statement,
                          "insert into T_CardJournal(OperationTime, Workstation, Encoder, Interface, Peer, "
                          "Operation, RoomNo, CardNo, CardStart, CardEnd, GuestName, ResultCode, Reason)\n"
                          " Values(:OperationTime, :Workstation, :Encoder, :Interface, :Peer, :Operation, "
                          ":RoomNo, :CardNo, :CardStart, :CardEnd, :GuestName, :ResultCode, :Reason)");
    statement.execute(true);
}

long long DeleteCardJournalBefore(soci::session& sql, TDbSession::TKind kind, platform::TDateTime before) {
    TDbDateTime limit(kind, before);
    soci::statement statement(sql);
    limit.Use(statement, "Before");
    platform::PrepareOnce(statement, "delete from T_CardJournal where OperationTime < :Before");
    statement.execute(true);
    return statement.get_affected_rows();
}

std::vector<TCardJournalEntry> SelectCardJournal(soci::session& sql, TDbSession::TKind kind,
                                                 const TCardJournalFilter& filter) {
    TText workstation, encoder, interfaceName, peer, operation, room, cardNo, guest, result, reason;
    TDbDateTime time(kind), start(kind), end(kind);
    soci::statement statement(sql);
    time.Into(statement);
    for (TText* text : {&workstation, &encoder, &interfaceName, &peer, &operation, &room, &cardNo}) {
        text->Into(statement);
    }
    start.Into(statement);
    end.Into(statement);
    for (TText* text : {&guest, &result, &reason}) {
        text->Into(statement);
    }

    // Only the conditions asked for, each value bound.
    std::string conditions;
    const auto where = [&conditions](const char* condition) {
        conditions += conditions.empty() ? " where " : " and ";
        conditions += condition;
    };
    const std::string roomWanted = platform::WellFormedUtf8(filter.RoomNo);
    const std::string operationWanted = platform::WellFormedUtf8(filter.Operation);
    TDbDateTime from(kind, filter.From), before(kind, filter.Before);
    if (!filter.RoomNo.empty()) {
        where("RoomNo = :RoomNo");
        statement.exchange(soci::use(roomWanted, "RoomNo"));
    }
    if (filter.From != 0) {
        where("OperationTime >= :FromTime");
        from.Use(statement, "FromTime");
    }
    if (filter.Before != 0) {
        where("OperationTime < :BeforeTime");
        before.Use(statement, "BeforeTime");
    }
    if (!filter.Operation.empty()) {
        where("Operation = :Operation");
        statement.exchange(soci::use(operationWanted, "Operation"));
    }
    if (filter.Result == TCardJournalResult::Succeeded) {
        where("ResultCode = '200'");
    } else if (filter.Result == TCardJournalResult::Failed) {
        where("(ResultCode is null or ResultCode <> '200')");
    }
    std::string text =
        "select OperationTime, Workstation, Encoder, Interface, Peer, Operation, RoomNo, CardNo, "
        "CardStart, CardEnd, GuestName, ResultCode, Reason from T_CardJournal" +
        conditions + " order by OperationTime desc, RowId desc";
    const int limit = filter.Limit;
    if (limit > 0) {
        text += " limit :Limit";
        statement.exchange(soci::use(limit, "Limit"));
    }
    platform::PrepareOnce(statement, text);
    statement.execute();
    std::vector<TCardJournalEntry> rows;
    while (statement.fetch()) {
        rows.push_back({time.Value(), workstation.Value(), encoder.Value(), interfaceName.Value(),
                        peer.Value(), operation.Value(), room.Value(), cardNo.Value(), start.Value(),
                        end.Value(), guest.Value(), result.Value(), reason.Value()});
    }
    return rows;
}
