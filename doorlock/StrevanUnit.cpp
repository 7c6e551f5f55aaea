#include "doorlock/StrevanUnit.h"

#include <algorithm>
#include <cstdio>
#include <tuple>
#include <utility>

#include "doorlock/OptionUnit.h"
#include "platform/text/ConvertError.h"
#include "platform/text/TextUtils.h"
#include "settings/StatusUnit.h"

namespace {

std::function<void()>& OptionDialogHook() {
    static std::function<void()> hook;
    return hook;
}

// The five time fields as "%.2d%.2d%.2d%.2d%.2d": yyyymmddhhnn for years
// 1000 to 9999.
std::string TimeDigits(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute) {
    char text[64];
    std::snprintf(text, sizeof text, "%.2d%.2d%.2d%.2d%.2d", year, month, day, hour, minute);
    return text;
}

// A card number text must be digits only and fit a signed 64-bit integer.
int64_t CardNumberOf(const std::string& text) {
    const bool digits =
        !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!digits)
        throw platform::EConvertError("'" + text + "' is not a valid integer value");
    return platform::StrToInt64(text);
}

// The calendar parts of a moment; year 0, which no card holds, for a moment
// outside the calendar (a delay setting can push a date past year 9999).
platform::DateTimeParts CardTime(platform::TDateTime value) {
    try {
        return platform::DecodeDateTime(value);
    } catch (const platform::EConvertError&) {
        return {};
    }
}

// Why a stay cannot go on a card, or empty when it can: a year the card
// cannot hold, or an end that is not after the start (to the minute, as the
// card counts).
std::string StayRefusal(const TCardInfo& info) {
    const auto holds = [](int32_t year) { return year >= W412_FIRST_YEAR && year <= W412_LAST_YEAR; };
    if (!holds(info.StartYear) || !holds(info.EndYear)) {
        char buffer[129] = {};
        StrErrno(W412_ERR_BAD_DATE, buffer, 127);
        buffer[sizeof buffer - 1] = '\0';
        return buffer;
    }
    const auto start =
        std::tie(info.StartYear, info.StartMonth, info.StartDay, info.StartHour, info.StartMinute);
    const auto end = std::tie(info.EndYear, info.EndMonth, info.EndDay, info.EndHour, info.EndMinute);
    if (!(start < end))
        return "有效期无效：结束时间不在开始时间之后";
    return {};
}

} // namespace

TStrevan::TStrevan(const TOption* option) : option_(option) {}

void SetOptionDialogHook(std::function<void()> hook) {
    OptionDialogHook() = std::move(hook);
}

void TStrevan::ShowOptionDialog() {
    if (OptionDialogHook())
        OptionDialogHook()();
}

bool TStrevan::OpenPort(TOperationNotes& notes) {
    const std::string portName = option_ ? option_->PortName : "COM1";
    const int32_t sector = option_ ? option_->Sector : 0;
    // An open driver is not released first: the library hands out a new
    // reference to the same device.
    const TDriverHandle handle = DriverCreate(portName.c_str(), sector);
    handle_ = handle;
    if (handle != 0) {
        notes.Log("接口加载成功");
        PublishEncoderOpened(portName);
        return true;
    }
    const std::string error = EncoderErrorText();
    PublishEncoderOpenFailed(portName, error);
    notes.DeviceError = error;
    notes.Log("接口加载失败");
    // The reason on a line of its own, so the line above keeps its shape.
    notes.Log("", error);
    return false;
}

void TStrevan::Beep(TOperationNotes&) {}

bool TStrevan::ClosePort(TOperationNotes& notes) {
    const TDriverHandle handle = handle_.exchange(0);
    if (handle == 0) {
        notes.Log("卸载接口失败");
        return false;
    }
    DriverRefDeallocate(handle);
    PublishEncoderClosed();
    notes.Log("卸载接口成功");
    return true;
}

bool TStrevan::IssueCard(TOperationNotes& notes, std::string RegisterId, std::string BuildingCode,
                         std::string FloorCode, std::string RoomCode, std::string GuestName,
                         platform::TDateTime StartDate, platform::TDateTime StartTime,
                         platform::TDateTime EndDate, platform::TDateTime EndTime, bool IsCopy,
                         int64_t& CardNo) {
    (void)RegisterId, (void)GuestName, (void)StartTime, (void)EndTime;

    const platform::DateTimeParts start = CardTime(StartDate);
    const platform::DateTimeParts end = CardTime(EndDate);
    TCardInfo info{};
    info.StartYear = start.Year;
    info.StartMonth = start.Month;
    info.StartDay = start.Day;
    info.StartHour = start.Hour;
    info.StartMinute = start.Minute;
    info.SeqInMinute = 0;
    info.Building = platform::StrToInt(BuildingCode);
    info.Floor = platform::StrToInt(FloorCode);
    info.Room = platform::StrToInt(RoomCode);
    info.IsLost = IsCopy ? 0 : 1;
    info.EndYear = end.Year;
    info.EndMonth = end.Month;
    info.EndDay = end.Day;
    info.EndHour = end.Hour;
    info.EndMinute = end.Minute;
    info.Reserved1 = info.Reserved2 = info.Reserved3 = 0;

    // Refused before the card is touched: a card that expires before it
    // starts, or carries a date it cannot hold, opens no door it should.
    if (const std::string refusal = StayRefusal(info); !refusal.empty()) {
        notes.Log("发卡失败：" + refusal);
        return false;
    }

    // Formed before the card is touched: a number that cannot exist must not
    // leave a written card that nobody answers for.
    const int64_t cardNo = CardNumberOf(
        TimeDigits(info.StartYear, info.StartMonth, info.StartDay, info.StartHour, info.StartMinute) +
        BuildingCode + FloorCode + RoomCode);

    const auto result = static_cast<int16_t>(CreateGuestCard(handle_, &info));
    if (result != 0) {
        const std::string error = EncoderErrorText();
        PublishEncoderFailed(error);
        notes.DeviceError = error;
        notes.Log("发卡失败：", error);
        return false;
    }
    PublishEncoderWorking();
    Beep(notes);
    CardNo = cardNo;
    notes.Log("发卡成功,卡号为:" + std::to_string(cardNo));
    return true;
}

bool TStrevan::ReadCard(TOperationNotes& notes, int64_t& CardNo) {
    TCardInfo info{};
    const auto result = static_cast<int16_t>(ReadCardInfo(handle_, &info));
    if (result < 0) {
        const std::string error = EncoderErrorText();
        PublishEncoderFailed(error);
        notes.DeviceError = error;
        notes.Log("读卡失败：", error);
        return false;
    }
    PublishEncoderWorking();
    Beep(notes);
    const int64_t cardNo = CardNumberOf(
        TimeDigits(info.StartYear, info.StartMonth, info.StartDay, info.StartHour, info.StartMinute) +
        std::to_string(info.Building) + std::to_string(info.Floor) + std::to_string(info.Room));
    CardNo = cardNo;
    notes.Log("读卡成功,卡号为:" + std::to_string(cardNo));
    return true;
}

bool TStrevan::EraseCard(TOperationNotes& notes) {
    const int32_t result = DestroyGuestCard(handle_);
    if (result < 0) {
        const std::string error = EncoderErrorText();
        PublishEncoderFailed(error);
        notes.DeviceError = error;
        notes.Log("注销卡失败：", error);
        return false;
    }
    PublishEncoderWorking();
    notes.Log("注销卡成功");
    return true;
}
