// load-generator: N concurrent PMS clients, M requests each, against a
// server that speaks the PMS framing (request text and a NUL byte; answer
// text and a NUL byte). Reports throughput, latency percentiles and the
// maximum against the bound that serving in arrival order gives (clients x
// one request's service time, measured alone before the run unless given),
// requests that took a second or more, and, given the server's process id,
// its CPU time per request and its resident memory with K idle connections
// held open during the run and after they close.
//
//   load-generator --port P [--host H] [--clients N] [--requests M]
//                  [--warmup W] [--idle K] [--idle-rate R] [--reuse]
//                  [--server-pid PID] [--service-ms S]
//                  [--kind read|erase|issue] [--request FILE]

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct TSettings {
    std::string host = "127.0.0.1";
    std::string port;
    int clients = 16;
    int requests = 500;
    int warmup = 20;
    int idle = 0;
    bool reuse = false;
    long serverPid = 0;
    int idleRate = 5000;  // idle connections opened a second
    double serviceMs = 0; // 0: measured with one client before the run
    std::string kind = "read";
    std::string requestFile;
    double settleSeconds = 1.0;
};

std::string RequestText(const TSettings& s) {
    if (!s.requestFile.empty()) {
        std::ifstream in(s.requestFile, std::ios::binary);
        if (!in) {
            throw std::runtime_error("cannot read " + s.requestFile);
        }
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    if (s.kind == "read") {
        return "<DoorRequest type=\"ReadCard\"><RequestID/></DoorRequest>";
    }
    if (s.kind == "erase") {
        return "<DoorRequest type=\"EraseCard\"><RequestID/></DoorRequest>";
    }
    if (s.kind == "issue") {
        return "<DoorRequest type=\"IssueCard\"><RequestID/><RegisterId>R1</RegisterId>"
               "<BuildingCode>00</BuildingCode><FloorCode>01</FloorCode><RoomCode>01</RoomCode>"
               "<GuestName>Load</GuestName><CheckInDate>2016-03-23</CheckInDate><CheckInTime>14:00:00</"
               "CheckInTime>"
               "<CheckOutDate>2016-03-25</CheckOutDate><CheckOutTime>12:00:00</CheckOutTime><IsCopy>0</"
               "IsCopy>"
               "</DoorRequest>";
    }
    throw std::runtime_error("unknown --kind " + s.kind);
}

sockaddr_storage Resolve(const TSettings& s, socklen_t& length) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* result = nullptr;
    const int rc = ::getaddrinfo(s.host.c_str(), s.port.c_str(), &hints, &result);
    if (rc != 0 || !result) {
        throw std::runtime_error("cannot resolve " + s.host + ": " + gai_strerror(rc));
    }
    sockaddr_storage address{};
    std::memcpy(&address, result->ai_addr, result->ai_addrlen);
    length = result->ai_addrlen;
    ::freeaddrinfo(result);
    return address;
}

int Connect(const sockaddr_storage& address, socklen_t length) {
    const int fd = ::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    timeval timeout{30, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool SendAll(int fd, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

// Reads up to the answer's NUL byte; false when the stream ends first.
bool ReceiveAnswer(int fd, std::string& buffer) {
    for (;;) {
        const auto nul = buffer.find('\0');
        if (nul != std::string::npos) {
            buffer.erase(0, nul + 1);
            return true;
        }
        char chunk[4096];
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) {
            return false;
        }
        buffer.append(chunk, static_cast<std::size_t>(n));
    }
}

struct TServerMemory {
    double rssMb = -1;
    long threads = -1;
    long descriptors = -1;
    double cpuSeconds = -1; // user + system
    long switches = -1;     // context switches of its living threads, voluntary or not
};

TServerMemory ServerMemory(long pid) {
    TServerMemory m;
    if (pid <= 0) {
        return m;
    }
    const std::string proc = "/proc/" + std::to_string(pid);
    std::ifstream in(proc + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            m.rssMb = std::strtod(line.c_str() + 6, nullptr) / 1024.0;
        } else if (line.rfind("Threads:", 0) == 0) {
            m.threads = std::strtol(line.c_str() + 8, nullptr, 10);
        }
    }
    std::error_code ec;
    m.switches = 0;
    for (const auto& task : std::filesystem::directory_iterator(proc + "/task", ec)) {
        std::ifstream taskStatus(task.path() / "status");
        while (std::getline(taskStatus, line)) {
            if (line.find("ctxt_switches:") != std::string::npos) {
                m.switches += std::strtol(line.c_str() + line.find(':') + 1, nullptr, 10);
            }
        }
    }
    m.descriptors = static_cast<long>(std::distance(std::filesystem::directory_iterator(proc + "/fd", ec),
                                                    std::filesystem::directory_iterator()));
    // Fields 14 and 15 of stat, after the command name in parentheses.
    std::ifstream statFile(proc + "/stat");
    std::string stat((std::istreambuf_iterator<char>(statFile)), std::istreambuf_iterator<char>());
    const auto close = stat.rfind(')');
    if (close != std::string::npos) {
        std::istringstream fields(stat.substr(close + 2));
        std::string field;
        unsigned long long utime = 0, stime = 0;
        for (int i = 3; i <= 15 && fields >> field; ++i) {
            if (i == 14) {
                utime = std::strtoull(field.c_str(), nullptr, 10);
            } else if (i == 15) {
                stime = std::strtoull(field.c_str(), nullptr, 10);
            }
        }
        m.cpuSeconds = static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
    }
    return m;
}

void RaiseDescriptorLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

double Percentile(const std::vector<double>& sorted, double p) {
    if (sorted.empty()) {
        return 0;
    }
    const auto rank = static_cast<std::size_t>(p / 100.0 * static_cast<double>(sorted.size() - 1) + 0.5);
    return sorted[std::min(rank, sorted.size() - 1)];
}

int Usage() {
    std::cerr << "Usage: load-generator --port P [--host H] [--clients N] [--requests M] [--warmup W]\n"
                 "                      [--idle K] [--idle-rate R] [--reuse] [--server-pid PID]\n"
                 "                      [--service-ms S] [--settle SECONDS]\n"
                 "                      [--kind read|erase|issue] [--request FILE]\n";
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    TSettings s;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--host" && hasValue) {
            s.host = argv[++i];
        } else if (arg == "--port" && hasValue) {
            s.port = argv[++i];
        } else if (arg == "--clients" && hasValue) {
            s.clients = std::atoi(argv[++i]);
        } else if (arg == "--requests" && hasValue) {
            s.requests = std::atoi(argv[++i]);
        } else if (arg == "--warmup" && hasValue) {
            s.warmup = std::atoi(argv[++i]);
        } else if (arg == "--idle" && hasValue) {
            s.idle = std::atoi(argv[++i]);
        } else if (arg == "--server-pid" && hasValue) {
            s.serverPid = std::atol(argv[++i]);
        } else if (arg == "--idle-rate" && hasValue) {
            s.idleRate = std::atoi(argv[++i]);
        } else if (arg == "--service-ms" && hasValue) {
            s.serviceMs = std::atof(argv[++i]);
        } else if (arg == "--settle" && hasValue) {
            s.settleSeconds = std::atof(argv[++i]);
        } else if (arg == "--kind" && hasValue) {
            s.kind = argv[++i];
        } else if (arg == "--request" && hasValue) {
            s.requestFile = argv[++i];
        } else if (arg == "--reuse") {
            s.reuse = true;
        } else {
            return Usage();
        }
    }
    if (s.port.empty() || s.clients < 1 || s.requests < 1 || s.warmup < 0 || s.idle < 0 || s.idleRate < 1) {
        return Usage();
    }
    try {
        RaiseDescriptorLimit();
        const std::string frame = RequestText(s) + '\0';
        socklen_t length = 0;
        const sockaddr_storage address = Resolve(s, length);
        const auto settle = [&] {
            std::this_thread::sleep_for(std::chrono::duration<double>(s.settleSeconds));
        };

        // Descriptors of the server settle once connections of an earlier
        // run have ended.
        const auto waitForSettledDescriptors = [&] {
            long previous = -2;
            const auto deadline = Clock::now() + std::chrono::seconds(10);
            while (s.serverPid > 0 && Clock::now() < deadline) {
                const long now = ServerMemory(s.serverPid).descriptors;
                if (now == previous) {
                    break;
                }
                previous = now;
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
            }
        };
        waitForSettledDescriptors();

        // A connect that waits a second or more met a full listen queue: the
        // client's TCP stack retries only after a second.
        std::atomic<long> slowConnects{0};
        // Runs N clients of M requests each; every latency in ms, and the
        // failed requests.
        double elapsed = 0; // of the last run, from the barrier on (warm-up excluded)
        const auto runClients = [&](int clients, int requests, int warmup, long& failed) {
            std::vector<std::vector<double>> latencies(clients);
            std::atomic<long> errors{0};
            std::barrier start(clients + 1);
            std::vector<std::thread> threads;
            for (int c = 0; c < clients; ++c) {
                threads.emplace_back([&, c] {
                    int fd = -1;
                    std::string buffer;
                    const auto once = [&]() -> bool {
                        if (fd < 0) {
                            const auto connecting = Clock::now();
                            fd = Connect(address, length);
                            if (Clock::now() - connecting >= std::chrono::milliseconds(900)) {
                                ++slowConnects;
                            }
                            buffer.clear();
                            if (fd < 0) {
                                return false;
                            }
                        }
                        const bool ok = SendAll(fd, frame) && ReceiveAnswer(fd, buffer);
                        if (!ok || !s.reuse) {
                            ::close(fd);
                            fd = -1;
                        }
                        return ok;
                    };
                    for (int i = 0; i < warmup; ++i) {
                        once();
                    }
                    latencies[c].reserve(requests);
                    start.arrive_and_wait();
                    for (int i = 0; i < requests; ++i) {
                        const auto t0 = Clock::now();
                        const bool ok = once();
                        const auto t1 = Clock::now();
                        if (ok) {
                            latencies[c].push_back(
                                std::chrono::duration<double, std::milli>(t1 - t0).count());
                        } else {
                            ++errors;
                        }
                    }
                    if (fd >= 0) {
                        ::close(fd);
                    }
                });
            }
            start.arrive_and_wait();
            const auto began = Clock::now();
            for (auto& t : threads) {
                t.join();
            }
            elapsed = std::chrono::duration<double>(Clock::now() - began).count();
            failed = errors.load();
            std::vector<double> all;
            for (const auto& l : latencies) {
                all.insert(all.end(), l.begin(), l.end());
            }
            std::sort(all.begin(), all.end());
            return all;
        };

        // One request's service time, alone on the server: the unit of the
        // bound that serving in arrival order gives.
        double serviceMs = s.serviceMs;
        if (serviceMs <= 0) {
            long failed = 0;
            serviceMs = Percentile(runClients(1, 50, 5, failed), 50);
            waitForSettledDescriptors();
        }

        const TServerMemory base = ServerMemory(s.serverPid);
        std::vector<int> idle;
        // Paced, so the server's listen queue never overflows into the
        // clients' one-second retries.
        const auto openedFrom = Clock::now();
        for (int i = 0; i < s.idle; ++i) {
            const int fd = Connect(address, length);
            if (fd < 0) {
                throw std::runtime_error("idle connection " + std::to_string(i + 1) +
                                         " failed: " + std::strerror(errno));
            }
            idle.push_back(fd);
            std::this_thread::sleep_until(openedFrom +
                                          std::chrono::microseconds(1000000LL * (i + 1) / s.idleRate));
        }
        const double openSeconds = std::chrono::duration<double>(Clock::now() - openedFrom).count();
        if (s.idle > 0 && s.serverPid > 0 && base.descriptors > 0) {
            // The server has taken up every idle connection once it holds a
            // descriptor for each.
            const auto deadline = Clock::now() + std::chrono::seconds(60);
            while (ServerMemory(s.serverPid).descriptors < base.descriptors + s.idle &&
                   Clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            if (ServerMemory(s.serverPid).descriptors < base.descriptors + s.idle) {
                std::fprintf(stderr, "load-generator: the server did not take up every idle connection\n");
            }
            settle();
        } else if (s.idle > 0) {
            settle(); // lets the server take up every idle connection
        }
        const double takenUpSeconds = std::chrono::duration<double>(Clock::now() - openedFrom).count();
        const TServerMemory withIdle = ServerMemory(s.serverPid);

        long errors = 0;
        slowConnects = 0;
        const std::vector<double> all = runClients(s.clients, s.requests, s.warmup, errors);
        const TServerMemory afterLoad = ServerMemory(s.serverPid);
        for (const int fd : idle) {
            ::close(fd);
        }
        TServerMemory afterIdle = afterLoad;
        if (s.idle > 0 && s.serverPid > 0) {
            const auto deadline = Clock::now() + std::chrono::seconds(30);
            while (ServerMemory(s.serverPid).descriptors > base.descriptors && Clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            settle();
            afterIdle = ServerMemory(s.serverPid);
        }

        const double throughput = static_cast<double>(all.size()) / elapsed;
        const double p50 = Percentile(all, 50), p99 = Percentile(all, 99);
        const double max = all.empty() ? 0 : all.back();
        const double bound = s.clients * serviceMs;
        const long stalls = slowConnects.load();
        // The warm-up requests ran in the same span of the server's CPU time.
        const double served = static_cast<double>(all.size()) + static_cast<double>(s.clients) * s.warmup;
        const double cpuUs = s.serverPid > 0 && !all.empty()
                                 ? (afterLoad.cpuSeconds - withIdle.cpuSeconds) * 1e6 / served
                                 : -1.0;
        const double switchesPerRequest =
            s.serverPid > 0 && !all.empty()
                ? static_cast<double>(afterLoad.switches - withIdle.switches) / served
                : -1.0;

        std::printf("target %s:%s  kind %s  clients %d  requests %dx%d  %s  idle %d  cores %u\n",
                    s.host.c_str(), s.port.c_str(),
                    s.requestFile.empty() ? s.kind.c_str() : s.requestFile.c_str(), s.clients, s.clients,
                    s.requests, s.reuse ? "kept-open" : "connection-per-request", s.idle,
                    std::thread::hardware_concurrency());
        std::printf("answered %zu  errors %ld  elapsed %.2f s  throughput %.0f req/s\n", all.size(), errors,
                    elapsed, throughput);
        std::printf("latency ms  p50 %.3f  p90 %.3f  p99 %.3f  p99.9 %.3f  max %.3f  (p99/p50 %.2f)\n", p50,
                    Percentile(all, 90), p99, Percentile(all, 99.9), max, p50 > 0 ? p99 / p50 : 0.0);
        std::printf("arrival-order bound ms  %.3f = %d clients x %.3f ms service  max/bound %.2f  "
                    "connects of 1 s or more %ld\n",
                    bound, s.clients, serviceMs, bound > 0 ? max / bound : 0.0, stalls);
        if (s.idle > 0) {
            std::printf("idle connections  opened in %.2f s, taken up in %.2f s\n", openSeconds,
                        takenUpSeconds);
        }
        double idleMb = -1;
        if (s.serverPid > 0) {
            idleMb = withIdle.rssMb - base.rssMb;
            std::printf("server rss MB  base %.1f  with idle %.1f  after load %.1f  after idle closed %.1f  "
                        "threads %ld/%ld/%ld/%ld\n",
                        base.rssMb, withIdle.rssMb, afterLoad.rssMb, afterIdle.rssMb, base.threads,
                        withIdle.threads, afterLoad.threads, afterIdle.threads);
            std::printf("server cpu  %.1f us per request  %.1f thread switches per request\n", cpuUs,
                        switchesPerRequest);
        }
        std::printf("RESULT throughput=%.0f p50_ms=%.3f p99_ms=%.3f max_ms=%.3f bound_ms=%.3f stalls=%ld "
                    "errors=%ld idle_rss_mb=%.1f after_idle_rss_mb=%.1f cpu_us_per_req=%.1f "
                    "switches_per_req=%.1f\n",
                    throughput, p50, p99, max, bound, stalls, errors, idleMb,
                    s.serverPid > 0 ? afterIdle.rssMb - base.rssMb : -1.0, cpuUs, switchesPerRequest);
        return errors == 0 ? 0 : 3;
    } catch (const std::exception& e) {
        std::cerr << "load-generator: " << e.what() << '\n';
        return 2;
    }
}
