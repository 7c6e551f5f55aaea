// The card record store's share of one IssueCard, on Client.mdb and on a
// PostgreSQL server (a throwaway cluster on this machine, over TCP): the
// room lock, the look-up or update, the issue record.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "doorlock/DoorlockRecordManagerUnit.h"
#include "platform/datetime/DateTime.h"
#include "support/PostgresServer.h"
#include "support/Process.h"
#include "support/TempDir.h"

namespace {

int RunClientDb(const std::string& target) {
    testsupport::ProcessOptions quiet;
    quiet.Stdout = "/dev/null";
    return testsupport::RunProgram({STREVAN_BIN_DIR "/clientdb", target}, quiet);
}

// One store of each kind for the whole run.
TDoorlockRecordManager& Store(bool server) {
    static testsupport::TempDir dir("store-bench");
    static std::unique_ptr<TDoorlockRecordManager> file, shared;
    std::unique_ptr<TDoorlockRecordManager>& store = server ? shared : file;
    if (!store) {
        if (server) {
            static testsupport::PostgresServer server(/*durable=*/true);
            const std::string uri = server.CreateDatabase();
            if (RunClientDb(uri) != 0) {
                throw std::runtime_error("clientdb failed");
            }
            store = std::make_unique<TDoorlockRecordManager>(dir.Str(), uri, "Bench");
        } else {
            if (RunClientDb(dir.File("Client.mdb")) != 0) {
                throw std::runtime_error("clientdb failed");
            }
            store = std::make_unique<TDoorlockRecordManager>(dir.Str());
        }
        store->Open();
    }
    return *store;
}

// A new card: lock, update the room's last check-in, add the record.
void NewCard(benchmark::State& state) {
    TDoorlockRecordManager& store = Store(state.range(0) != 0);
    int n = 0;
    for (auto _ : state) {
        const std::string room = "0101" + std::to_string(n++ % 100);
        const platform::TDateTime now = platform::Now();
        TOperationNotes notes;
        const TRoomLock lock = store.LockRoom(room, notes);
        bool ok = store.UpdateLastCheckInTime(notes, room, now);
        ok = store.AddIssueCardRecord(notes, "R1", "201603232200010101", room, 1, now, now, now + 2, false,
                                      "Bench", now) &&
             ok;
        if (!ok) {
            state.SkipWithError("a store operation failed");
            break;
        }
    }
}

// A copy: lock, look the room up, add the record.
void CopyCard(benchmark::State& state) {
    TDoorlockRecordManager& store = Store(state.range(0) != 0);
    int n = 0;
    for (auto _ : state) {
        const std::string room = "0101" + std::to_string(n++ % 100);
        TOperationNotes notes;
        const TRoomLock lock = store.LockRoom(room, notes);
        const platform::TDateTime start = store.GetLastCheckInTime(notes, room);
        benchmark::DoNotOptimize(start);
        if (!store.AddIssueCardRecord(notes, "R1", "201603232200010101", room, 1, start, start, start + 2,
                                      true, "Bench", platform::Now())) {
            state.SkipWithError("a store operation failed");
            break;
        }
    }
}

BENCHMARK(NewCard)->ArgName("server")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(CopyCard)->ArgName("server")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
