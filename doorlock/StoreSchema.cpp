#include "doorlock/StoreSchema.h"

namespace storeschema {

namespace {

const std::vector<std::string> RoomColumns = {"RoomNo", "LastCheckInTime"};
const std::vector<std::string> RecordColumns = {"RegisterId",      "CardNo",      "RoomNo",       "CardType",
                                                "LastCheckInTime", "CheckInTime", "CheckOutTime", "IsCopy",
                                                "GuestName",       "OpratingTime"};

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
};

} // namespace

const std::vector<TTable>& Tables(TBackend backend) {
    return backend == TBackend::Server ? ServerTables : FileTables;
}

} // namespace storeschema
