#include <algorithm>
#include <csignal>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/Emulator.h"
#include "support/PmsClient.h"
#include "support/StrevanProcess.h"

using namespace e2e;

namespace {

const std::vector<std::string> Requests = {
    "<DoorRequest type=\"IssueCard\"><RequestID>7</RequestID><RegisterId>R1</RegisterId>"
    "<BuildingCode>00</BuildingCode><FloorCode>01</FloorCode><RoomCode>01</RoomCode><GuestName>张三</GuestName>"
    "<CheckInDate>2016-03-23</CheckInDate><CheckInTime>14:00:00</CheckInTime><CheckOutDate>2016-03-25</CheckOutDate>"
    "<CheckOutTime>12:00:00</CheckOutTime><IsCopy>0</IsCopy></DoorRequest>",
    "<DoorRequest type=\"ReadCard\"/>",
    "<DoorRequest type=\"EraseCard\"/>",
    "<DoorRequest type=\"IssueCard\"><RequestID/></DoorRequest>",
    "not a request",
};

struct TRun {
    std::vector<std::string> answers;
    // The program directory written as <dir>; without the lines of the
    // connections that only look whether it listens.
    std::vector<std::string> logLines;
};

// One run of the program with the language setting value: every request in
// turn on a connection of its own.
TRun RunWith(const std::string& language) {
    testsupport::Emulator encoder;
    const uint16_t port = FreePort();
    TStrevan strevan;
    strevan.WriteSettings("[SysOption]\nDoorlockPortNo=" + std::to_string(port) + "\nLanguage=" + language +
                          "\n[DoorlockOption]\nPortName=" + encoder.LinkPath() + "\n");
    strevan.Start();
    TRun run;
    EXPECT_TRUE(WaitFor([&] { return Listening(port); })) << strevan.Output();
    for (const std::string& request : Requests) {
        testsupport::PmsClient pms;
        EXPECT_TRUE(pms.Connect(port));
        run.answers.push_back(pms.Ask(request));
    }
    strevan.Signal(SIGTERM);
    EXPECT_TRUE(ExitedWith(strevan.WaitExit(), 0)) << strevan.Output();
    const std::string dir = strevan.File("");
    for (std::string line : strevan.LogLines()) {
        // The probes that wait for the listener connect and close at any time.
        if (line == "Connection Closed Gracefully.")
            continue;
        for (std::size_t at; (at = line.find(dir)) != std::string::npos;)
            line.replace(at, dir.size(), "<dir>/");
        run.logLines.push_back(line);
    }
    // A cycle logs its error after it closed the connection, so the next
    // request's lines may come first: the lines compare in a fixed order.
    std::sort(run.logLines.begin(), run.logLines.end());
    return run;
}

// The windows' language reaches neither the PMS nor the log.
TEST(LanguageTest, AnswersAndLogLinesAreTheSameInEveryLanguage) {
    const TRun chinese = RunWith("");
    ASSERT_EQ(chinese.answers.size(), Requests.size());
    EXPECT_NE(chinese.answers[0].find("<ResultCode>200</ResultCode>"), std::string::npos) << chinese.answers[0];
    EXPECT_GT(chinese.logLines.size(), 10u);

    for (const char* language : {"zh", "en", "EN"}) {
        SCOPED_TRACE(language);
        const TRun run = RunWith(language);
        EXPECT_EQ(run.answers, chinese.answers);
        EXPECT_EQ(run.logLines, chinese.logLines);
    }

    // A value that names no language: Chinese windows, and one line that says so.
    TRun unknown = RunWith("fr");
    EXPECT_EQ(unknown.answers, chinese.answers);
    std::vector<std::string> rest;
    int told = 0;
    for (const std::string& line : unknown.logLines) {
        if (line == "Unknown [SysOption] Language \"fr\"; the windows stay Chinese")
            ++told;
        else
            rest.push_back(line);
    }
    EXPECT_EQ(told, 1);
    EXPECT_EQ(rest, chinese.logLines);
}

} // namespace
