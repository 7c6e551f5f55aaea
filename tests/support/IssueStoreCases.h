#pragma once

// One table of issue cases around the card record store, run against both
// callers of the issue: a PMS request and the test dialog's write button.
// Each caller supplies what it sends (its front); the table says what the
// card, the answer and the store must show.

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/datetime/DateTime.h"
#include "support/RecordingDoorlock.h"
#include "support/RoadTestSupport.h"

namespace issuecases {

using platform::TDateTime;

// The clock while a case runs, and the delays the settings hold.
inline const TDateTime Now = platform::EncodeDateTime(2016, 3, 23, 22, 0, 0);
inline constexpr int DelayMinutes = 10;
inline constexpr int DelayMinutes2 = 30;
inline const TDateTime Earlier = platform::EncodeDateTime(2016, 3, 20, 14, 0, 0);
inline const std::string RoomNo = "000101";
inline constexpr int64_t CardNo = 201603232100000101;

// Where the card's start time comes from.
enum class TStart { Typed, NowLessDelay, Stored };
// The room's row after the issue.
enum class TRoom { None, Earlier, NowLessDelay };
// Where the store fails: no Client.mdb from the start, or the file removed
// while the card is being written.
enum class TFault { None, GoneBefore, GoneDuringWrite };

struct TStoreCase {
    friend void PrintTo(const TStoreCase& c, std::ostream* os) { *os << c.name; }
    const char* name;
    bool native; // UseNativeDoorlockDb
    bool save;   // SaveDoorlockRecord
    bool copy;   // IsCopy
    bool stored; // the room has Earlier as its last check-in before
    TFault fault;
    bool written; // the driver writes the card
    TStart start;
    TRoom room;
    bool answeredOk; // what a PMS request is answered
};

inline const std::vector<TStoreCase>& StoreCases() {
    static const std::vector<TStoreCase> cases = {
        {"TypedStartWithoutTheStore", false, true, false, true, TFault::None, true, TStart::Typed,
         TRoom::Earlier, true},
        {"TypedStartForACopyWithoutTheStore", false, true, true, false, TFault::None, true, TStart::Typed,
         TRoom::None, true},
        {"NewCardStartsNowAndIsRemembered", true, true, false, true, TFault::None, true, TStart::NowLessDelay,
         TRoom::NowLessDelay, true},
        {"RefusedNewCardIsNotRemembered", true, true, false, true, TFault::None, false, TStart::NowLessDelay,
         TRoom::Earlier, false},
        {"CopyOfAKnownRoomStartsWithItsCard", true, true, true, true, TFault::None, true, TStart::Stored,
         TRoom::Earlier, true},
        {"CopyOfAnUnknownRoomStartsNowAndAddsIt", true, true, true, false, TFault::None, true,
         TStart::NowLessDelay, TRoom::NowLessDelay, true},
        {"RefusedCopyOfAnUnknownRoomStillAddsIt", true, false, true, false, TFault::None, false,
         TStart::NowLessDelay, TRoom::NowLessDelay, false},
        {"NoRecordKept", true, false, false, false, TFault::None, true, TStart::NowLessDelay,
         TRoom::NowLessDelay, true},
        {"StoreGoneLeavesTheNewCardUntouched", true, true, false, false, TFault::GoneBefore, true,
         TStart::NowLessDelay, TRoom::None, false},
        {"StoreGoneLeavesTheCopyUntouched", true, false, true, false, TFault::GoneBefore, true,
         TStart::NowLessDelay, TRoom::None, false},
        {"StoreGoneWithoutTheNativeStoreLeavesTheCardUntouched", false, true, false, false,
         TFault::GoneBefore, true, TStart::Typed, TRoom::None, false},
        {"StoreLostDuringTheWriteFailsTheWrittenCard", true, true, false, false, TFault::GoneDuringWrite,
         true, TStart::NowLessDelay, TRoom::None, false},
        {"StoreLostDuringTheWriteWithoutTheNativeStore", false, true, false, false, TFault::GoneDuringWrite,
         true, TStart::Typed, TRoom::None, false},
        {"StoreLostDuringAWriteThatFailed", true, true, false, false, TFault::GoneDuringWrite, false,
         TStart::NowLessDelay, TRoom::None, false},
    };
    return cases;
}

// The card number a PMS request is answered with: a written card's, also
// when the store did not take it afterwards.
inline int64_t AnsweredCardNo(const TStoreCase& c) {
    return c.written && c.fault != TFault::GoneBefore ? CardNo : 0;
}

inline bool HasLine(const std::vector<std::string>& lines, const std::string& part) {
    for (const auto& line : lines) {
        if (line.find(part) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// The settings file of a case.
inline std::string SettingsIni(const TStoreCase& c) {
    return "[DoorlockOption]\nDelayMinutes=" + std::to_string(DelayMinutes) +
           "\nDelayMinutes2=" + std::to_string(DelayMinutes2) +
           "\nUseNativeDoorlockDb=" + std::to_string(c.native) +
           "\nSaveDoorlockRecord=" + std::to_string(c.save) + "\n";
}

// What one caller sends, and how it treats the times and the answer.
struct TFront {
    std::string RegisterId;
    std::string GuestName;
    TDateTime CheckIn;  // the start it asks for, after any shift of its own
    TDateTime CheckOut; // the end it asks for, after any shift of its own
};

// What a run left behind.
struct TObserved {
    std::vector<testsupport::RecordingDoorlock::Issue> issues;
    bool lockedDuringIssue = false;
    std::optional<bool> answeredOk; // none for the test dialog, which shows nothing
    std::string dbPath;
    std::vector<std::string> logLines;
};

inline std::string Stamp(TDateTime t) {
    return platform::FormatLogStamp(t);
}

inline void Check(const TStoreCase& c, const TFront& front, const TObserved& seen) {
    const TDateTime nowLessDelay = platform::IncMinutes(Now, -DelayMinutes);
    const TDateTime start = c.start == TStart::Typed          ? front.CheckIn
                            : c.start == TStart::NowLessDelay ? nowLessDelay
                                                              : Earlier;
    if (seen.answeredOk) {
        EXPECT_EQ(*seen.answeredOk, c.answeredOk);
    }
    if (c.fault == TFault::GoneBefore) {
        // Nothing reaches the card when the store cannot vouch for it; the
        // log says why.
        EXPECT_TRUE(seen.issues.empty());
        EXPECT_TRUE(HasLine(seen.logLines, "Client.mdb"));
        EXPECT_TRUE(HasLine(seen.logLines, "Room " + RoomNo +
                                               ": the card record store did not answer as an "
                                               "issue needs; no card written."));
        return;
    }
    ASSERT_EQ(seen.issues.size(), 1u);
    const auto& issue = seen.issues[0];
    EXPECT_EQ(issue.RegisterId, front.RegisterId);
    EXPECT_EQ(issue.BuildingCode + "|" + issue.FloorCode + "|" + issue.RoomCode, "00|01|01");
    EXPECT_EQ(issue.GuestName, front.GuestName);
    EXPECT_EQ(Stamp(issue.StartDate), Stamp(start));
    EXPECT_EQ(issue.StartTime, issue.StartDate);
    EXPECT_EQ(Stamp(issue.EndDate), Stamp(front.CheckOut));
    EXPECT_EQ(issue.EndTime, issue.EndDate);
    EXPECT_EQ(issue.IsCopy, c.copy);
    EXPECT_TRUE(seen.lockedDuringIssue);

    if (c.fault == TFault::GoneDuringWrite) {
        EXPECT_TRUE(HasLine(seen.logLines, "Client.mdb"));
        EXPECT_EQ(HasLine(seen.logLines, "Room " + RoomNo + ": card " + std::to_string(CardNo) +
                                             " was written but the card record store did not take it; "
                                             "answered as failed."),
                  c.written);
        return;
    }

    const auto rooms = roadtest::QueryRows(seen.dbPath, "select RoomNo, LastCheckInTime from T_Room");
    if (c.room == TRoom::None) {
        EXPECT_TRUE(rooms.empty());
    } else {
        ASSERT_EQ(rooms.size(), 1u);
        EXPECT_EQ(rooms[0][0], RoomNo);
        EXPECT_EQ(roadtest::StampOf(rooms[0][1]), Stamp(c.room == TRoom::Earlier ? Earlier : nowLessDelay));
    }

    const auto records =
        roadtest::QueryRows(seen.dbPath, "select RegisterId, CardNo, RoomNo, CardType, LastCheckInTime, "
                                         "CheckInTime, CheckOutTime, IsCopy, GuestName, OpratingTime "
                                         "from T_IssueCardRecord");
    if (!c.save) {
        EXPECT_TRUE(records.empty());
        return;
    }
    ASSERT_EQ(records.size(), 1u);
    const auto& r = records[0];
    EXPECT_EQ(r[0], front.RegisterId);
    EXPECT_EQ(r[1], c.written ? std::to_string(CardNo) : "0");
    EXPECT_EQ(r[2], RoomNo);
    EXPECT_EQ(r[3], "1");
    EXPECT_EQ(roadtest::StampOf(r[4]), Stamp(start));
    EXPECT_EQ(roadtest::StampOf(r[5]), Stamp(front.CheckIn));
    EXPECT_EQ(roadtest::StampOf(r[6]), Stamp(front.CheckOut));
    EXPECT_EQ(r[7], c.copy ? "1" : "0");
    EXPECT_EQ(r[8], front.GuestName);
    EXPECT_EQ(roadtest::StampOf(r[9]), Stamp(Now));
}

} // namespace issuecases
