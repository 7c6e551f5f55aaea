// The card journal of a running strevan, on both back ends: rows older than
// JournalDays gone once it started, a row for every PMS request with the
// peer that sent it, and clientdb journal printing them for scripts.

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "doorlock/CardJournalUnit.h"
#include "platform/datetime/DateTime.h"
#include "platform/db/DbSession.h"
#include "support/Emulator.h"
#include "support/PmsClient.h"
#include "support/PostgresServer.h"
#include "support/Process.h"
#include "support/StrevanProcess.h"

using namespace e2e;

namespace {

enum class TBackend { File, Server };

using Fields = std::vector<std::string>;

// One comma-separated line as clientdb writes it; none of these fields
// holds a comma, a quote or a line break.
Fields Split(const std::string& line) {
    Fields fields;
    std::istringstream in(line);
    for (std::string field; std::getline(in, field, ',');) {
        fields.push_back(field);
    }
    if (!line.empty() && line.back() == ',') {
        fields.emplace_back();
    }
    return fields;
}

// The lines of clientdb journal STORE args..., its line of names first.
std::vector<Fields> Journal(const std::string& store, std::vector<std::string> args) {
    args.insert(args.begin(), {"journal", store});
    const testsupport::ToolResult run = testsupport::RunTool("clientdb", args);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    std::vector<Fields> lines;
    std::istringstream in(run.out);
    for (std::string line; std::getline(in, line);) {
        EXPECT_TRUE(!line.empty() && line.back() == '\r') << "a CSV line ends with CR LF: " << line;
        line.pop_back();
        lines.push_back(Split(line));
    }
    return lines;
}

std::string IssueRequest(bool copy) {
    return std::string("<DoorRequest type=\"IssueCard\"><RequestID/><RegisterId>R1</RegisterId>"
                       "<BuildingCode>00</BuildingCode><FloorCode>01</FloorCode><RoomCode>01</RoomCode>"
                       "<GuestName>王五</GuestName><CheckInDate>2016-03-23</CheckInDate>"
                       "<CheckInTime>14:00:00</CheckInTime><CheckOutDate>2030-03-25</CheckOutDate>"
                       "<CheckOutTime>12:00:00</CheckOutTime><IsCopy>") +
           (copy ? "1" : "0") + "</IsCopy></DoorRequest>";
}

class CardJournalProgramTest : public ::testing::TestWithParam<TBackend> {};

TEST_P(CardJournalProgramTest, OldRowsGoAtStartAndEveryRequestLeavesItsRowForClientDb) {
    TStrevan strevan;
    std::string store, connection;
    if (GetParam() == TBackend::Server) {
        store = connection = testsupport::SharedPostgres().CreateDatabase();
    } else {
        store = strevan.File("Client.mdb");
        connection = "Data Source=" + store;
    }
    ASSERT_EQ(testsupport::RunTool("clientdb", {store}).exitCode, 0);
    const platform::TDateTime now = platform::Now();
    {
        platform::TDbSession session(connection, 5000);
        for (const double age : {40.0, 1.0}) {
            TCardJournalEntry old;
            old.OperationTime = now - age;
            old.Operation = "Read";
            old.Reason = "earlier";
            old.ResultCode = "200";
            session.Run([&](soci::session& sql) { InsertCardJournalEntry(sql, session.Kind(), old); });
        }
    }
    testsupport::Emulator encoder;
    const uint16_t port = FreePort();
    strevan.WriteSettings("[SysOption]\nDoorlockPortNo=" + std::to_string(port) +
                          "\n[DoorlockOption]\nPortName=" + encoder.LinkPath() +
                          "\n[Database]\nWorkstation=Desk E\nJournalDays=30\n" +
                          (GetParam() == TBackend::Server ? "ConnectionString=" + store + "\n" : ""));
    strevan.Start();
    ASSERT_TRUE(WaitFor([&] { return Listening(port); })) << strevan.Output() << strevan.Log();
    // Old rows go before the first request is heard.
    EXPECT_EQ(Journal(store, {"--csv"}).size(), 2u) << "the line of names and the row of yesterday";

    const std::string today = platform::FormatLogStamp(platform::Now()).substr(0, 10);
    const struct {
        std::string request;
        bool cardOn;
        const char* code;
    } requests[] = {
        {IssueRequest(false), true, "200"},
        {IssueRequest(true), true, "200"},
        {"<DoorRequest type=\"ReadCard\"/>", true, "200"},
        {"<DoorRequest type=\"EraseCard\"/>", true, "200"},
        {"<DoorRequest type=\"ReadCard\"/>", false, "500"},
    };
    for (const auto& r : requests) {
        if (!r.cardOn) {
            encoder.RemoveCard();
        }
        const testsupport::PmsAnswer answer = testsupport::Ask(port, r.request);
        ASSERT_TRUE(answer.Answered) << answer.Text;
        EXPECT_EQ(answer.ResultCode(), r.code) << answer.Text;
    }
    // A read's row is written beside its answer.
    ASSERT_TRUE(WaitFor([&] { return Journal(store, {"--csv"}).size() == 1 + std::size(requests) + 1; }))
        << strevan.Log();

    const std::vector<Fields> lines = Journal(store, {"--since", today, "--until", today, "--csv"});
    ASSERT_EQ(lines.size(), 1 + std::size(requests));
    EXPECT_EQ(lines[0],
              (Fields{"OperationTime", "Workstation", "Encoder", "Interface", "Peer", "Operation", "RoomNo",
                      "CardNo", "CardStart", "CardEnd", "GuestName", "ResultCode", "Reason"}));
    const struct {
        const char* operation;
        const char* room;
        const char* guest;
        const char* code;
    } expected[] = {
        {"Read", "", "", "500"},           {"Erase", "", "", "200"},         {"Read", "", "", "200"},
        {"Copy", "000101", "王五", "200"}, {"New", "000101", "王五", "200"},
    };
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(i);
        const Fields& row = lines[i + 1];
        ASSERT_EQ(row.size(), lines[0].size());
        EXPECT_EQ(row[0].substr(0, 10), today);
        EXPECT_EQ(row[1], "Desk E");
        EXPECT_EQ(row[2], "1");
        EXPECT_EQ(row[3], "XML");
        EXPECT_EQ(row[4].rfind("127.0.0.1:", 0), 0u) << row[4];
        EXPECT_EQ(row[5], expected[i].operation);
        EXPECT_EQ(row[6], expected[i].room);
        EXPECT_EQ(row[10], expected[i].guest);
        EXPECT_EQ(row[11], expected[i].code);
        EXPECT_EQ(row[12].empty(), std::string(expected[i].code) == "200") << row[12];
    }
    // The copy carries the new card's number and start.
    EXPECT_EQ(lines[4][7], lines[5][7]);
    EXPECT_EQ(lines[4][8], lines[5][8]);
    EXPECT_EQ(lines[3][7], lines[5][7].substr(0, 12) + "011") << "the card read back";

    const std::vector<Fields> room = Journal(store, {"--room", "000101", "--csv"});
    ASSERT_EQ(room.size(), 3u);
    EXPECT_EQ(room[1][5], "Copy");
    EXPECT_EQ(room[2][5], "New");
    // Without --csv: one row a line, its fields between tabs.
    const testsupport::ToolResult plain =
        testsupport::RunTool("clientdb", {"journal", store, "--room", "000101"});
    EXPECT_EQ(plain.exitCode, 0) << plain.err;
    EXPECT_NE(plain.out.find("\tCopy\t000101\t"), std::string::npos) << plain.out;
}

INSTANTIATE_TEST_SUITE_P(Backends, CardJournalProgramTest,
                         ::testing::Values(TBackend::File, TBackend::Server),
                         [](const auto& info) { return info.param == TBackend::File ? "File" : "Server"; });

} // namespace
