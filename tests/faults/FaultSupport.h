#pragma once

// Pieces shared by the fault tests: the door-lock requests, Client.mdb read
// back, a database lock held by another process, and immutable files.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sqlite3.h>
#include <unistd.h>

#include "support/PmsClient.h"
#include "support/Process.h"

namespace faults {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A library call waits at most 2000 ms for its device and 2000 ms on the line.
constexpr auto LibraryCallBound = 4000ms;

using TAnswer = testsupport::PmsAnswer;
using testsupport::Ask;
using testsupport::CreateClientDb;
using testsupport::RunProgram;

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
        testsupport::ProcessOptions options;
        options.Dups = {{in[0], STDIN_FILENO}, {out[1], STDOUT_FILENO}};
        toShell_ = in[1];
        fromShell_ = out[0];
        try {
            shell_ = std::make_unique<testsupport::Process>(
                std::vector<std::string>{"/usr/bin/sqlite3", path}, options);
        } catch (...) {
            ::close(in[0]);
            ::close(out[1]);
            ::close(toShell_);
            ::close(fromShell_);
            throw;
        }
        ::close(in[0]);
        ::close(out[1]);
        // The shell says so once it holds the lock; it waits for the
        // program's own short writes (the card journal's) to end first, and
        // stops at an error rather than say so without it.
        Say(".bail on\n.timeout 10000\nBEGIN EXCLUSIVE;\nINSERT INTO T_Room(RoomNo, LastCheckInTime) "
            "VALUES('locker', 0);\n"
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
        if (!shell_)
            return;
        Say("ROLLBACK;\n.quit\n");
        ::close(toShell_);
        shell_->Wait();
        shell_.reset();
        ::close(fromShell_);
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

    std::unique_ptr<testsupport::Process> shell_;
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
