#pragma once

// Pieces shared by the fault tests: a PMS client that never waits forever,
// the door-lock requests, Client.mdb made with the operators' tool and read
// back, a database lock held by another process, and immutable files.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace faults {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A library call waits at most 2000 ms for its device and 2000 ms on the line.
constexpr auto LibraryCallBound = 4000ms;

struct TAnswer {
    bool Connected = false;
    bool Answered = false; // the answer's NUL byte arrived
    std::string Text;      // without the NUL byte
    std::chrono::milliseconds Took{0};

    // "200", "500" or "" when the answer carries none.
    std::string ResultCode() const {
        const auto begin = Text.find("<ResultCode>");
        const auto end = Text.find("</ResultCode>");
        if (begin == std::string::npos || end == std::string::npos || end < begin)
            return "";
        return Text.substr(begin + 12, end - begin - 12);
    }
    int64_t CardNo() const {
        const auto begin = Text.find("<CardNo>");
        return begin == std::string::npos ? 0 : std::stoll(Text.substr(begin + 8));
    }
};

inline int ConnectTo(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

inline bool SendAll(int fd, const std::string& bytes) {
    for (std::size_t sent = 0; sent < bytes.size();) {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

// Reads up to the answer's NUL byte, the end of the stream or the limit.
inline void ReadAnswer(int fd, TAnswer& answer, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    char buffer[512];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd p{fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0)
            return;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return;
        for (ssize_t i = 0; i < n; ++i) {
            if (buffer[i] == '\0') {
                answer.Answered = true;
                return;
            }
            answer.Text += buffer[i];
        }
    }
}

// One request on a connection of its own, as the PMS sends it.
inline TAnswer Ask(uint16_t port, const std::string& request, std::chrono::milliseconds limit = 60s) {
    TAnswer answer;
    const auto start = Clock::now();
    const int fd = ConnectTo(port);
    if (fd < 0)
        return answer;
    answer.Connected = true;
    if (SendAll(fd, request + '\0'))
        ReadAnswer(fd, answer, limit);
    ::close(fd);
    answer.Took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    return answer;
}

// Check-out lies far ahead, so a new card that starts now (native store)
// still ends after it starts.
inline std::string IssueRequest(const std::string& room, bool copy, const std::string& registerId = "R1") {
    return "<DoorRequest type=\"IssueCard\"><RequestID>1</RequestID><RegisterId>" + registerId +
           "</RegisterId><BuildingCode>01</BuildingCode><FloorCode>02</FloorCode><RoomCode>" + room +
           "</RoomCode><GuestName>王五</GuestName><CheckInDate>2016-03-23</CheckInDate>"
           "<CheckInTime>14:00:00</CheckInTime><CheckOutDate>2096-03-25</CheckOutDate>"
           "<CheckOutTime>12:00:00</CheckOutTime><IsCopy>" +
           (copy ? "1" : "0") + "</IsCopy></DoorRequest>";
}
inline const std::string ReadRequest = "<DoorRequest type=\"ReadCard\"/>";
inline const std::string EraseRequest = "<DoorRequest type=\"EraseCard\"/>";

// Runs a program to its end; its exit code, or -1.
inline int RunProgram(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Creates Client.mdb with the operators' tool.
inline void CreateClientDb(const std::string& path) {
    if (RunProgram({STREVAN_BIN_DIR "/clientdb", path}) != 0)
        throw std::runtime_error("clientdb failed for " + path);
}

// A single number from the database (read-only, without waiting for locks
// longer than a few seconds); -1 when it cannot be read.
inline int64_t QueryNumber(const std::string& path, const std::string& sql) {
    sqlite3* db = nullptr;
    int64_t result = -1;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 5000);
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK &&
            sqlite3_step(stmt) == SQLITE_ROW)
            result = sqlite3_column_int64(stmt, 0);
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return result;
}

// Another process holding the database's write lock (the sqlite3 shell in
// an exclusive transaction) until Release or destruction.
class TDbLocker {
public:
    explicit TDbLocker(const std::string& path) {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        std::string shell = "/usr/bin/sqlite3", file = path;
        char* argv[] = {shell.data(), file.data(), nullptr};
        const int rc = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        toShell_ = in[1];
        fromShell_ = out[0];
        if (rc != 0)
            throw std::runtime_error("cannot start the sqlite3 shell");
        // The shell says so once it holds the lock.
        Say("BEGIN EXCLUSIVE;\nINSERT INTO T_Room(RoomNo, LastCheckInTime) VALUES('locker', 0);\n"
            "SELECT 'locked';\n");
        std::string heard;
        char c;
        pollfd p{fromShell_, POLLIN, 0};
        while (heard.find("locked") == std::string::npos && ::poll(&p, 1, 10000) > 0 &&
               ::read(fromShell_, &c, 1) == 1)
            heard += c;
        if (heard.find("locked") == std::string::npos)
            throw std::runtime_error("the sqlite3 shell did not take the lock: " + heard);
    }
    ~TDbLocker() { Release(); }
    TDbLocker(const TDbLocker&) = delete;
    TDbLocker& operator=(const TDbLocker&) = delete;

    // Rolls back and ends the shell.
    void Release() {
        if (pid_ <= 0)
            return;
        Say("ROLLBACK;\n.quit\n");
        ::close(toShell_);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        ::close(fromShell_);
        pid_ = -1;
    }

private:
    void Say(const std::string& text) const { SendAllToPipe(toShell_, text); }
    static void SendAllToPipe(int fd, const std::string& text) {
        for (std::size_t done = 0; done < text.size();) {
            const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
            if (n <= 0)
                return;
            done += static_cast<std::size_t>(n);
        }
    }

    pid_t pid_ = -1;
    int toShell_ = -1;
    int fromShell_ = -1;
};

// Sets or clears the immutable attribute, which stops even root from
// writing; false where the file system has no such attribute.
inline bool SetImmutable(const std::string& path, bool on) {
    return RunProgram({"/usr/bin/chattr", on ? "+i" : "-i", path}) == 0;
}

// Clears the immutable attribute again whatever happens to the test.
class TImmutableFiles {
public:
    bool Set(const std::vector<std::string>& paths) {
        for (const auto& path : paths) {
            if (!std::filesystem::exists(path))
                continue;
            if (!SetImmutable(path, true))
                return false;
            set_.push_back(path);
        }
        return true;
    }
    void Clear() {
        for (const auto& path : set_)
            SetImmutable(path, false);
        set_.clear();
    }
    ~TImmutableFiles() { Clear(); }

private:
    std::vector<std::string> set_;
};

// Lines of a log that hold text.
inline std::size_t CountLines(const std::vector<std::string>& lines, const std::string& text) {
    std::size_t n = 0;
    for (const auto& line : lines)
        if (line.find(text) != std::string::npos)
            ++n;
    return n;
}
inline std::size_t CountLinesStartingWith(const std::vector<std::string>& lines, const std::string& text) {
    std::size_t n = 0;
    for (const auto& line : lines)
        if (line.rfind(text, 0) == 0)
            ++n;
    return n;
}

} // namespace faults
