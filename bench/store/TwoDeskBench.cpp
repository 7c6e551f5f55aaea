// IssueCard throughput of front desks: one desk on Client.mdb, one desk on
// a PostgreSQL server, and two desks sharing that server, each desk with 8
// PMS clients issuing new and copy cards for the same 16 rooms. Each desk is
// a strevan with its own encoder emulator; the server is a throwaway
// cluster on this machine.
//
//   build/bin/two-desk-bench [--requests N] [--encoder-delay-ms D]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/Desk.h"
#include "support/PmsClient.h"
#include "support/PostgresServer.h"
#include "support/Process.h"
#include "support/StrevanProcess.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int ClientsPerDesk = 8;

using e2e::TDesk;

std::string IssueRequest(int room, bool copy) {
    char code[8];
    std::snprintf(code, sizeof code, "%02d", room);
    return std::string("<DoorRequest type=\"IssueCard\"><RequestID/><RegisterId>R</RegisterId>"
                       "<BuildingCode>01</BuildingCode><FloorCode>02</FloorCode><RoomCode>") +
           code +
           "</RoomCode><GuestName>Load</GuestName><CheckInDate>2016-03-23</CheckInDate><CheckInTime>14:00:00"
           "</CheckInTime><CheckOutDate>2030-03-25</CheckOutDate><CheckOutTime>12:00:00</"
           "CheckOutTime><IsCopy>" +
           (copy ? "1" : "0") + "</IsCopy></DoorRequest>";
}

// Runs ClientsPerDesk clients against every desk at once; prints one line.
void Measure(const char* what, const std::vector<const TDesk*>& desks, int requests) {
    std::mutex mutex;
    std::vector<double> latencies;
    int failed = 0;
    std::vector<std::thread> clients;
    const auto start = Clock::now();
    for (const TDesk* desk : desks) {
        for (int c = 0; c < ClientsPerDesk; ++c) {
            clients.emplace_back([&, desk, c] {
                for (int k = 0; k < requests; ++k) {
                    const auto begin = Clock::now();
                    const bool ok = testsupport::Ask(desk->Port(), IssueRequest((c * 7 + k) % 16, k % 2 == 1))
                                        .ResultCode() == "200";
                    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
                    std::lock_guard lock(mutex);
                    latencies.push_back(ms);
                    failed += ok ? 0 : 1;
                }
            });
        }
    }
    for (auto& t : clients) {
        t.join();
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::sort(latencies.begin(), latencies.end());
    const auto at = [&](double q) { return latencies[static_cast<std::size_t>(q * (latencies.size() - 1))]; };
    std::printf("%-34s %6zu issues  %7.1f issues/s  p50 %6.2f ms  p99 %6.2f ms  failed %d\n", what,
                latencies.size(), latencies.size() / seconds, at(0.5), at(0.99), failed);
}

} // namespace

int main(int argc, char** argv) {
    int requests = 50;
    int encoderDelayMs = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--requests") {
            requests = std::atoi(argv[i + 1]);
        } else if (option == "--encoder-delay-ms") {
            encoderDelayMs = std::atoi(argv[i + 1]);
        } else {
            std::fprintf(stderr, "usage: two-desk-bench [--requests N] [--encoder-delay-ms D]\n");
            return 1;
        }
    }
    try {
        {
            TDesk desk("Desk A", "", {.EncoderDelayMs = encoderDelayMs});
            Measure("one desk, Client.mdb", {&desk}, requests);
        }
        testsupport::PostgresServer server(/*durable=*/true);
        const std::string uri = server.CreateDatabase();
        TDesk::CreateStore(uri);
        {
            TDesk desk("Desk A", uri, {.EncoderDelayMs = encoderDelayMs});
            Measure("one desk, PostgreSQL", {&desk}, requests);
        }
        TDesk a("Desk A", uri, {.EncoderDelayMs = encoderDelayMs});
        TDesk b("Desk B", uri, {.EncoderDelayMs = encoderDelayMs});
        Measure("two desks, one PostgreSQL store", {&a, &b}, requests);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "two-desk-bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
