// Two front desks, each a strevan with its own encoder and program
// directory, sharing one card record store on a PostgreSQL server.

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/Desk.h"
#include "support/PmsClient.h"
#include "support/PostgresServer.h"
#include "support/Process.h"
#include "support/StrevanProcess.h"

using namespace e2e;
using testsupport::PostgresServer;

namespace {

struct TAnswer {
    std::string code;
    int64_t cardNo = 0;
};

// One request on a connection of its own, as the PMS sends it.
TAnswer Ask(uint16_t port, const std::string& request) {
    const testsupport::PmsAnswer answer = testsupport::Ask(port, request);
    if (!answer.Answered) {
        return {"<no answer: " + answer.Text + ">", 0};
    }
    return {answer.ResultCode(), answer.CardNo()};
}

std::string IssueRequest(const std::string& registerId, const std::string& room, bool copy) {
    return "<DoorRequest type=\"IssueCard\"><RequestID/><RegisterId>" + registerId +
           "</RegisterId><BuildingCode>01</BuildingCode><FloorCode>02</FloorCode><RoomCode>" + room +
           "</RoomCode><GuestName>王五</GuestName><CheckInDate>2016-03-23</CheckInDate>"
           "<CheckInTime>14:00:00</CheckInTime><CheckOutDate>2030-03-25</CheckOutDate>"
           "<CheckOutTime>12:00:00</CheckOutTime><IsCopy>" +
           (copy ? "1" : "0") + "</IsCopy></DoorRequest>";
}

const char* const ReadCardRequest = "<DoorRequest type=\"ReadCard\"/>";

// The card number's start time, "yyyymmddhhnn": its first twelve digits.
std::string StartOf(int64_t cardNo) {
    return std::to_string(cardNo).substr(0, 12);
}

class SharedStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        uri_ = testsupport::SharedPostgres().CreateDatabase();
        ASSERT_EQ(RunClientDb(uri_), 0);
    }

    static int RunClientDb(const std::string& target) {
        return testsupport::RunProgram({STREVAN_BIN_DIR "/clientdb", target});
    }

    PostgresServer::Rows Query(const std::string& sql) const { return PostgresServer::Execute(uri_, sql); }

    std::string uri_;
};

TEST_F(SharedStoreTest, CopyAtOneDeskCarriesTheStartOfTheNewCardFromTheOther) {
    // Desk B's own idea of "now" lies two hours earlier: a copy that did not
    // come from the shared store would show it.
    TDesk a("Desk A", uri_);
    TDesk b("Desk B", uri_, {.DelayMinutes = 120});

    const TAnswer card = Ask(a.Port(), IssueRequest("A1", "03", false));
    ASSERT_EQ(card.code, "200");
    const TAnswer copy = Ask(b.Port(), IssueRequest("B1", "03", true));
    ASSERT_EQ(copy.code, "200");
    EXPECT_EQ(copy.cardNo, card.cardNo);
    EXPECT_EQ(StartOf(Ask(b.Port(), ReadCardRequest).cardNo), StartOf(card.cardNo))
        << "the card on desk B's encoder";

    EXPECT_EQ(Query("select RegisterId, Workstation, IsCopy::int::text, CardNo from T_IssueCardRecord order "
                    "by RowId"),
              (PostgresServer::Rows{{"A1", "Desk A", "0", std::to_string(card.cardNo)},
                                    {"B1", "Desk B", "1", std::to_string(card.cardNo)}}));
    const auto room =
        Query("select to_char(LastCheckInTime, 'YYYYMMDDHH24MI') from T_Room where RoomNo = '010203'");
    EXPECT_EQ(room, (PostgresServer::Rows{{StartOf(card.cardNo)}}));
}

TEST_F(SharedStoreTest, TwoBusyDesksOnTheSameRoomsKeepEveryRuleAndEveryRecordOnce) {
    // The encoders take a while per card, so issues of one room overlap
    // unless the desks wait for each other.
    TDesk a("Desk A", uri_, {.EncoderDelayMs = 30});
    TDesk b("Desk B", uri_, {.EncoderDelayMs = 30});
    const std::vector<std::string> rooms{"01", "02", "03"};
    constexpr int ClientsPerDesk = 8;
    constexpr int RequestsPerClient = 6;

    struct TSent {
        std::string room;
        bool copy;
        TAnswer answer;
    };
    std::mutex mutex;
    std::map<std::string, TSent> sent; // by register id
    std::vector<std::thread> clients;
    for (const TDesk* desk : {&a, &b}) {
        const std::string name = desk == &a ? "A" : "B";
        for (int c = 0; c < ClientsPerDesk; ++c) {
            clients.emplace_back([&, desk, name, c] {
                for (int k = 0; k < RequestsPerClient; ++k) {
                    const std::string id = name + "-" + std::to_string(c) + "-" + std::to_string(k);
                    const std::string& room = rooms[static_cast<std::size_t>(c + k) % rooms.size()];
                    const bool copy = (c + k) % 2 == 1;
                    const TAnswer answer = Ask(desk->Port(), IssueRequest(id, room, copy));
                    std::lock_guard lock(mutex);
                    sent[id] = {room, copy, answer};
                }
            });
        }
    }
    for (auto& t : clients) {
        t.join();
    }
    ASSERT_EQ(sent.size(), 2u * ClientsPerDesk * RequestsPerClient);
    for (const auto& [id, s] : sent) {
        EXPECT_EQ(s.answer.code, "200") << id;
    }

    // Every issue exactly once, from the desk that answered it, with the
    // card number of its answer. In the order the issues held their rooms,
    // each copy starts with the room's last new card.
    const auto records = Query("select RegisterId, Workstation, RoomNo, IsCopy::int::text, CardNo, "
                               "to_char(LastCheckInTime, 'YYYY-MM-DD HH24:MI:SS.MS') from T_IssueCardRecord "
                               "order by RowId");
    ASSERT_EQ(records.size(), sent.size());
    std::map<std::string, int> seen;
    std::map<std::string, std::string> lastNew; // room -> start
    for (const auto& r : records) {
        const std::string& id = r[0];
        ASSERT_EQ(sent.count(id), 1u) << id;
        const TSent& s = sent[id];
        EXPECT_EQ(++seen[id], 1) << id;
        EXPECT_EQ(r[1], id[0] == 'A' ? "Desk A" : "Desk B") << id;
        EXPECT_EQ(r[2], "0102" + s.room) << id;
        EXPECT_EQ(r[3], s.copy ? "1" : "0") << id;
        EXPECT_EQ(r[4], std::to_string(s.answer.cardNo)) << id;
        const std::string& room = r[2];
        if (s.copy && lastNew.count(room) != 0) {
            EXPECT_EQ(r[5], lastNew[room]) << id << " copied another start than the room's last new card";
        } else {
            lastNew[room] = r[5]; // a new card, or a copy for a room without one
        }
    }
    const auto stored =
        Query("select RoomNo, to_char(LastCheckInTime, 'YYYY-MM-DD HH24:MI:SS.MS') from T_Room "
              "order by RoomNo");
    PostgresServer::Rows expected;
    for (const auto& [room, start] : lastNew) {
        expected.push_back({room, start});
    }
    EXPECT_EQ(stored, expected);
}

TEST_F(SharedStoreTest, ServerStoppedAndStartedInTheMiddle) {
    PostgresServer server;
    const std::string uri = server.CreateDatabase();
    ASSERT_EQ(RunClientDb(uri), 0);
    TDesk a("Desk A", uri);
    TDesk b("Desk B", uri);
    const auto query = [&](const std::string& sql) { return PostgresServer::Execute(uri, sql); };

    const TAnswer before = Ask(a.Port(), IssueRequest("A1", "05", false));
    ASSERT_EQ(before.code, "200");
    ASSERT_EQ(Ask(b.Port(), IssueRequest("B1", "05", true)).cardNo, before.cardNo);

    const int64_t cardOnA = Ask(a.Port(), ReadCardRequest).cardNo;
    const int64_t cardOnB = Ask(b.Port(), ReadCardRequest).cardNo;
    ASSERT_NE(cardOnA, 0);
    server.Stop();
    // Neither a new card nor a copy is written without the store: the copy
    // would lack the room's start. Reading needs no store, and finds the
    // cards from before the outage.
    struct TLost {
        TDesk* desk;
        std::string request;
        int64_t card;
    };
    for (const TLost& lost : {TLost{&a, IssueRequest("A2", "06", false), cardOnA},
                              TLost{&b, IssueRequest("B2", "05", true), cardOnB}}) {
        const TAnswer answer = Ask(lost.desk->Port(), lost.request);
        EXPECT_EQ(answer.code, "500");
        EXPECT_EQ(answer.cardNo, 0);
        const TAnswer read = Ask(lost.desk->Port(), ReadCardRequest);
        EXPECT_EQ(read.code, "200");
        EXPECT_EQ(read.cardNo, lost.card);
    }

    server.Start();
    const TAnswer after = Ask(b.Port(), IssueRequest("B3", "06", false));
    EXPECT_EQ(after.code, "200");
    const TAnswer afterCopy = Ask(a.Port(), IssueRequest("A3", "06", true));
    EXPECT_EQ(afterCopy.code, "200");
    EXPECT_EQ(afterCopy.cardNo, after.cardNo);

    // Nothing of the outage reached the store, half or whole.
    EXPECT_EQ(query("select RegisterId from T_IssueCardRecord order by RowId"),
              (PostgresServer::Rows{{"A1"}, {"B1"}, {"B3"}, {"A3"}}));
    EXPECT_EQ(query("select RoomNo, to_char(LastCheckInTime, 'YYYYMMDDHH24MI') from T_Room order by RoomNo"),
              (PostgresServer::Rows{{"010205", StartOf(before.cardNo)}, {"010206", StartOf(after.cardNo)}}));
    for (TDesk* desk : {&a, &b}) {
        EXPECT_TRUE(desk->Program().Running());
    }
}

// Every process of the server stopped where it stands: connections stay
// open and nothing answers. Each desk answers within its store's time-out
// (plus the encoder's time) without touching the card, whether it had a
// session open or has to connect; once the server runs again both serve.
TEST_F(SharedStoreTest, ServerFrozenLeavesTheCardsUntouchedAndAnswersWithinTheBound) {
    constexpr int TimeoutSeconds = 2;
    PostgresServer server;
    const std::string uri = server.CreateDatabase();
    ASSERT_EQ(RunClientDb(uri), 0);
    TDeskOptions options;
    options.StoreTimeout = TimeoutSeconds;
    TDesk a("Desk A", uri, options);
    TDesk b("Desk B", uri, options);

    const TAnswer before = Ask(a.Port(), IssueRequest("A1", "07", false));
    ASSERT_EQ(before.code, "200");
    ASSERT_EQ(Ask(b.Port(), IssueRequest("B1", "07", true)).cardNo, before.cardNo);
    const int64_t cardOnA = Ask(a.Port(), ReadCardRequest).cardNo;
    const int64_t cardOnB = Ask(b.Port(), ReadCardRequest).cardNo;

    server.Freeze();
    // The first request of each desk meets its open session, the second a
    // new connection.
    for (int round = 0; round < 2; ++round) {
        for (TDesk* desk : {&a, &b}) {
            const bool copy = desk == &b;
            testsupport::PmsClient client(desk->Port());
            ASSERT_TRUE(client.SendRequest(IssueRequest("F", "07", copy)));
            const testsupport::PmsAnswer answer = client.ReadAnswer(std::chrono::seconds(TimeoutSeconds + 5));
            ASSERT_TRUE(answer.Answered) << "no answer within the bound, round " << round;
            EXPECT_EQ(answer.ResultCode(), "500") << answer.Text;
            EXPECT_EQ(answer.CardNo(), 0) << answer.Text;
        }
    }
    EXPECT_EQ(Ask(a.Port(), ReadCardRequest).cardNo, cardOnA);
    EXPECT_EQ(Ask(b.Port(), ReadCardRequest).cardNo, cardOnB);
    server.Thaw();

    const TAnswer after = Ask(b.Port(), IssueRequest("B3", "07", false));
    EXPECT_EQ(after.code, "200");
    const TAnswer afterCopy = Ask(a.Port(), IssueRequest("A3", "07", true));
    EXPECT_EQ(afterCopy.code, "200");
    EXPECT_EQ(afterCopy.cardNo, after.cardNo);
    EXPECT_EQ(PostgresServer::Execute(uri, "select RegisterId from T_IssueCardRecord order by RowId"),
              (PostgresServer::Rows{{"A1"}, {"B1"}, {"B3"}, {"A3"}}));
}

} // namespace
