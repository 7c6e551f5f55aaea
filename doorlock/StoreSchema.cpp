#include "doorlock/StoreSchema.h"

namespace storeschema {

namespace {

const std::vector<std::string> RoomColumns = {"RoomNo", "LastCheckInTime"};
const std::vector<std::string> RecordColumns = {"RegisterId",      "CardNo",      "RoomNo",       "CardType",
                                                "LastCheckInTime", "CheckInTime", "CheckOutTime", "IsCopy",
                                                "GuestName",       "OpratingTime"};
const std::vector<std::string> JournalColumns = {
    "OperationTime", "Workstation", "Encoder", "Interface", "Peer",       "Operation", "RoomNo",
    "CardNo",        "CardStart",   "CardEnd", "GuestName", "ResultCode", "Reason"};

// A file keeps date-times as day numbers.
const std::vector<TTable> FileTables = {
    {"T_Room",
     RoomColumns,
     {"CREATE TABLE T_Room(\n"
      "  RowId INTEGER PRIMARY KEY,\n"
      "  RoomNo TEXT,\n"
      "  LastCheckInTime REAL\n"
      ")",
      "CREATE INDEX IX_Room_RoomNo ON T_Room(RoomNo)"}},
    {"T_IssueCardRecord",
     RecordColumns,
     {"CREATE TABLE T_IssueCardRecord(\n"
      "  RowId INTEGER PRIMARY KEY,\n"
      "  RegisterId TEXT,\n"
      "  CardNo TEXT,\n"
      "  RoomNo TEXT,\n"
      "  CardType INTEGER,\n"
      "  LastCheckInTime REAL,\n"
      "  CheckInTime REAL,\n"
      "  CheckOutTime REAL,\n"
      "  IsCopy INTEGER,\n"
      "  GuestName TEXT,\n"
      "  OpratingTime REAL\n"
      ")"}},
    {"T_CardJournal",
     JournalColumns,
     {"CREATE TABLE T_CardJournal(\n"
      "  RowId INTEGER PRIMARY KEY,\n"
      "  OperationTime REAL,\n"
      "  Workstation TEXT,\n"
      "  Encoder TEXT,\n"
      "  Interface TEXT,\n"
      "  Peer TEXT,\n"
      "  Operation TEXT,\n"
      "  RoomNo TEXT,\n"
      "  CardNo TEXT,\n"
      "  CardStart REAL,\n"
      "  CardEnd REAL,\n"
      "  GuestName TEXT,\n"
      "  ResultCode TEXT,\n"
      "  Reason TEXT\n"
      ")",
      "CREATE INDEX IX_CardJournal_OperationTime ON T_CardJournal(OperationTime)",
      "CREATE INDEX IX_CardJournal_RoomNo ON T_CardJournal(RoomNo)"},
     false},
};

// A server keeps them as timestamps to the millisecond.
const std::vector<TTable> ServerTables = {
    {"T_Room",
     RoomColumns,
     {"create table T_Room(\n"
      "  RowId bigserial primary key,\n"
      "  RoomNo text,\n"
      "  LastCheckInTime timestamp(3) without time zone\n"
      ")",
      "create index IX_Room_RoomNo on T_Room(RoomNo)"}},
    {"T_IssueCardRecord",
     [] {
         std::vector<std::string> columns = RecordColumns;
         columns.push_back("Workstation");
         return columns;
     }(),
     {"create table T_IssueCardRecord(\n"
      "  RowId bigserial primary key,\n"
      "  RegisterId text,\n"
      "  CardNo text,\n"
      "  RoomNo text,\n"
      "  CardType integer,\n"
      "  LastCheckInTime timestamp(3) without time zone,\n"
      "  CheckInTime timestamp(3) without time zone,\n"
      "  CheckOutTime timestamp(3) without time zone,\n"
      "  IsCopy boolean,\n"
      "  GuestName text,\n"
      "  OpratingTime timestamp(3) without time zone,\n"
      "  Workstation text\n"
      ")",
      "create index IX_IssueCardRecord_RoomNo on T_IssueCardRecord(RoomNo)"}},
    {"T_CardJournal",
     JournalColumns,
     {"create table T_CardJournal(\n"
      "  RowId bigserial primary key,\n"
      "  OperationTime timestamp(3) without time zone,\n"
      "  Workstation text,\n"
      "  Encoder text,\n"
      "  Interface text,\n"
      "  Peer text,\n"
      "  Operation text,\n"
      "  RoomNo text,\n"
      "  CardNo text,\n"
      "  CardStart timestamp(3) without time zone,\n"
      "  CardEnd timestamp(3) without time zone,\n"
      "  GuestName text,\n"
      "  ResultCode text,\n"
      "  Reason text\n"
      ")",
      "create index IX_CardJournal_OperationTime on T_CardJournal(OperationTime)",
      "create index IX_CardJournal_RoomNo on T_CardJournal(RoomNo)"},
     false},
};

} // namespace

const std::vector<TTable>& Tables(TBackend backend) {
    return backend == TBackend::Server ? ServerTables : FileTables;
}

} // namespace storeschema
