#pragma once

// What must hold after requests flowed through an encoder outage, in the
// test process and in the program alike.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FaultSupport.h"
#include "RequestFlow.h"

namespace faults {

struct TOutageCounts {
    std::size_t Issues = 0, IssueFailures = 0, ReadFailures = 0, EraseFailures = 0;
};

// Every request answered "200" or "500" within the bound, requests sent
// once the encoder was back answered "200", and each failure named in the
// log by the driver with the library's reason. clients requests can queue
// for the one encoder, so one may wait for the others' calls.
inline TOutageCounts CheckOutage(const std::vector<TExchange>& exchanges, Clock::time_point back,
                                 const std::vector<std::string>& logLines, int clients) {
    const auto bound = LibraryCallBound * clients + 2000ms;
    TOutageCounts counts;
    for (const auto& e : exchanges) {
        const TAnswer& a = e.Answer;
        EXPECT_TRUE(a.Connected && a.Answered) << "unanswered request: " << a.Text;
        const std::string code = a.ResultCode();
        EXPECT_TRUE(code == "200" || code == "500") << a.Text;
        EXPECT_LE(a.Took.count(), bound.count()) << a.Text;
        if (e.Sent >= back) {
            EXPECT_EQ(code, "200") << "after the encoder came back: " << a.Text;
        }
        if (e.Operation == TOperation::Issue)
            ++counts.Issues;
        if (code != "500")
            continue;
        switch (e.Operation) {
        case TOperation::Issue:
            ++counts.IssueFailures;
            EXPECT_EQ(a.CardNo(), 0) << a.Text;
            break;
        case TOperation::Read:
            ++counts.ReadFailures;
            break;
        case TOperation::Erase:
            ++counts.EraseFailures;
            break;
        }
    }
    EXPECT_GT(counts.IssueFailures + counts.ReadFailures + counts.EraseFailures, 0u)
        << "no request met the outage";
    // The driver's line for each failure carries the library's reason.
    EXPECT_EQ(CountLinesStartingWith(logLines, "发卡失败："), counts.IssueFailures);
    EXPECT_EQ(CountLinesStartingWith(logLines, "读卡失败："), counts.ReadFailures);
    EXPECT_EQ(CountLinesStartingWith(logLines, "注销卡失败："), counts.EraseFailures);
    for (const std::string prefix : {"发卡失败：", "读卡失败：", "注销卡失败："}) {
        for (const auto& line : logLines) {
            if (line.rfind(prefix, 0) == 0) {
                EXPECT_GT(line.size(), prefix.size()) << "a failure without its reason: " << line;
            }
        }
    }
    EXPECT_EQ(CountLines(logLines, "收到消息"), exchanges.size());
    return counts;
}

// With SaveDoorlockRecord on, every issue answer has its record; a failed
// issue's record carries card number 0.
inline void CheckIssueRecords(const std::string& dbPath, const TOutageCounts& counts) {
    EXPECT_EQ(QueryNumber(dbPath, "select count(*) from T_IssueCardRecord"),
              static_cast<int64_t>(counts.Issues));
    EXPECT_EQ(QueryNumber(dbPath, "select count(*) from T_IssueCardRecord where CardNo = '0'"),
              static_cast<int64_t>(counts.IssueFailures));
}

} // namespace faults
