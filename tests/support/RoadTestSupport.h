#pragma once

// Test helpers for the request road: the process-wide objects set up in a
// temporary program directory, a peer's side of a request cycle and a way to
// read Client.mdb.

#include <cstdint>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <asio/thread_pool.hpp>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "doorlock/BaseDoorlockUnit.h"
#include "doorlock/DoorlockRecordManagerUnit.h"
#include "doorlock/DoorlockServiceUnit.h"
#include "platform/datetime/DateTime.h"
#include "platform/net/TcpServer.h"
#include "request/InterfaceStateUnit.h"
#include "server/ConnectionHandlerUnit.h"
#include "server/InterfaceKindsUnit.h"
#include "settings/LogFileUnit.h"
#include "settings/LogSinkUnit.h"
#include "settings/SysOptionUnit.h"
#include "support/Files.h"
#include "support/Process.h"
#include "support/RecordingDoorlock.h"
#include "support/TempDir.h"

namespace roadtest {

using testsupport::CreateClientDb;

// One row of a query, each column as text (NULL as "<null>").
using Row = std::vector<std::string>;

inline std::vector<Row> QueryRows(const std::string& dbPath, const std::string& sql) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(dbPath.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        throw std::runtime_error("cannot open " + dbPath);
    }
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
        const std::string message = sqlite3_errmsg(db);
        sqlite3_close(db);
        throw std::runtime_error(message);
    }
    std::vector<Row> rows;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        Row row;
        for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
            const auto* text = sqlite3_column_text(stmt, c);
            row.push_back(text ? reinterpret_cast<const char*>(text) : "<null>");
        }
        rows.push_back(row);
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return rows;
}

// A day number as the store keeps it, read back as a log-style stamp.
inline std::string StampOf(const std::string& dayNumber) {
    return platform::FormatLogStamp(std::stod(dayNumber));
}

// Sets up the process-wide objects in a fresh program directory: settings
// with their defaults, the log (on while the settings say so), a fixed
// clock, a listener's context of kind 1 with its connection flag cleared, no
// driver and no store. Everything is reset afterwards.
class RoadFixture : public ::testing::Test {
protected:
    RoadFixture()
        : sysOption_(dir_.File("Option.ini")), logFile_(dir_.File("20160323.LOG"), false, &sysOption_),
          programDir_(dir_.Str() + "/") {}

    void SetUp() override {
        SysOption = &sysOption_;
        LogFile = &logFile_;
        SetNow(platform::EncodeDateTime(2016, 3, 23, 22, 0, 0));
        listener_.Kind = 1;
        listener_.Log = TLogSink(logFile_);
        listener_.KeepConnectionOpen = false;
        listener_.Activity = nullptr;
        Doorlock = nullptr;
        DoorlockRecordManager = nullptr;
    }

    void TearDown() override {
        service_.reset();
        DoorlockRecordManager = nullptr;
        Doorlock = nullptr;
        platform::SetClock({});
        LogFile = nullptr;
        SysOption = nullptr;
    }

    void SetNow(platform::TDateTime now) {
        platform::SetClock([now] { return now; });
    }

    // A door-lock service over the driver, store and settings the test has
    // set by now; a recording driver learns it is the service's.
    TDoorlockService& Service() {
        service_ = std::make_unique<TDoorlockService>(devices_.get_executor(), Doorlock,
                                                      DoorlockRecordManager, SysOption);
        if (auto* recording = dynamic_cast<testsupport::RecordingDoorlock*>(Doorlock))
            recording->service = service_.get();
        return *service_;
    }

    // What start-up hands to the handlers, with the service above.
    THandlerServices Services() { return {nullptr, &Service()}; }

    // What a listener hands its request cycles, with the services above.
    TListenerContext& Listener() {
        listener_.Services = Services();
        return listener_;
    }

    // Where the tests' own lines go, as a listener's go.
    TLogSink Log() { return TLogSink(logFile_); }

    // Client.mdb in the program directory, and the store on it, opened.
    void UseStore(bool createDatabase = true) {
        if (createDatabase) {
            CreateClientDb(DbPath());
        }
        store_ = std::make_unique<TDoorlockRecordManager>(programDir_);
        if (createDatabase) {
            store_->Open();
        }
        DoorlockRecordManager = store_.get();
    }

    std::string DbPath() const { return programDir_ + "Client.mdb"; }

    // The log's physical lines, time stamps removed; a line that continues an
    // entry (a request after its line break) has none and starts with its
    // tab. Any other line is a line the program did not write.
    std::vector<std::string> LogLines() const {
        const std::string text = testsupport::GetFile(logFile_.FileName);
        std::vector<std::string> lines;
        std::size_t start = 0;
        while (start < text.size()) {
            std::size_t end = text.find("\r\n", start);
            if (end == std::string::npos) {
                end = text.size();
            }
            std::string line = text.substr(start, end - start);
            if (HasStamp(line)) {
                line = line.substr(StampLength);
            } else if (!line.starts_with('\t')) {
                ADD_FAILURE() << "a log line neither stamped nor indented: " << line;
            }
            lines.push_back(line);
            start = end + 2;
        }
        return lines;
    }

    // "yyyy-mm-dd hh:nn:ss " at the start of a line.
    static constexpr std::size_t StampLength = 20;
    static bool HasStamp(const std::string& line) {
        const std::string_view pattern = "dddd-dd-dd dd:dd:dd ";
        if (line.size() < StampLength) {
            return false;
        }
        for (std::size_t i = 0; i < StampLength; ++i) {
            const bool digit = line[i] >= '0' && line[i] <= '9';
            if (pattern[i] == 'd' ? !digit : line[i] != pattern[i]) {
                return false;
            }
        }
        return true;
    }

    void ClearLog() { std::ofstream(logFile_.FileName, std::ios::trunc); }

    // The lines of the store operations a test runs itself, in notes_.
    const std::vector<std::string>& Noted() const { return notes_.LogLines; }

    testsupport::TempDir dir_{"road"};
    TSysOption sysOption_;
    TLogFile logFile_;
    std::string programDir_;
    std::unique_ptr<TDoorlockRecordManager> store_;
    asio::thread_pool devices_{1};
    std::unique_ptr<TDoorlockService> service_;
    TListenerContext listener_;
    TOperationNotes notes_;
};

// The peer's side of a request cycle: what the server wrote to it, or the
// write error it meets.
struct FakeConnection {
    std::vector<std::string> writes;
    std::string writeError;
};

// The handler's part of a request cycle as a listener with context runs it:
// its answer written (or the write failing), then its closing lines.
inline void AnswerRequest(FakeConnection& connection, TMessageHandler& handler, const std::string& request,
                          TListenerContext& context) {
    const platform::TReply reply = ::AnswerRequest(handler, request, context);
    if (reply.bytes && connection.writeError.empty())
        connection.writes.push_back(*reply.bytes);
    reply.written(reply.bytes ? connection.writeError : "");
}

// An IssueCard request; children named as a PMS names them, by position.
struct IssueRequest {
    std::string RegisterId = "R1";
    std::string BuildingCode = "00";
    std::string FloorCode = "01";
    std::string RoomCode = "01";
    std::string GuestName = "张三";
    std::string CheckInDate = "2016-03-23";
    std::string CheckInTime = "14:00:00";
    std::string CheckOutDate = "2016-03-25";
    std::string CheckOutTime = "12:00:00";
    std::string IsCopy = "0";
    std::vector<std::string> Extra; // position 11 and beyond

    std::string Xml() const {
        std::string xml = "<DoorRequest type=\"IssueCard\"><RequestID></RequestID>";
        xml += "<RegisterId>" + RegisterId + "</RegisterId>";
        xml += "<BuildingCode>" + BuildingCode + "</BuildingCode>";
        xml += "<FloorCode>" + FloorCode + "</FloorCode>";
        xml += "<RoomCode>" + RoomCode + "</RoomCode>";
        xml += "<GuestName>" + GuestName + "</GuestName>";
        xml += "<CheckInDate>" + CheckInDate + "</CheckInDate>";
        xml += "<CheckInTime>" + CheckInTime + "</CheckInTime>";
        xml += "<CheckOutDate>" + CheckOutDate + "</CheckOutDate>";
        xml += "<CheckOutTime>" + CheckOutTime + "</CheckOutTime>";
        xml += "<IsCopy>" + IsCopy + "</IsCopy>";
        for (const auto& value : Extra) {
            xml += "<KeepConnectionOpen>" + value + "</KeepConnectionOpen>";
        }
        return xml + "</DoorRequest>";
    }
};

inline const std::string ReadCardXml = "<DoorRequest type=\"ReadCard\"/>";
inline const std::string EraseCardXml = "<DoorRequest type=\"EraseCard\"/>";

// The DoorResponse text, as the log shows it.
inline std::string AnswerText(const std::string& code, const std::string& message, int64_t cardNo) {
    return "<DoorResponse><RequestID></RequestID><ResultCode>" + code + "</ResultCode><ResultMessage>" +
           message + "</ResultMessage><CardNo>" + std::to_string(cardNo) + "</CardNo></DoorResponse>";
}

// The answer as the PMS receives it, NUL included.
inline std::string Answer(const std::string& code, const std::string& message, int64_t cardNo) {
    return AnswerText(code, message, cardNo) + std::string(1, '\0');
}

} // namespace roadtest
