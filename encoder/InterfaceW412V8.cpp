// The seven C functions over EncoderDevice. Handles are looked up in a
// registry, so a stale or made-up handle is refused instead of followed.

#include "InterfaceW412V8.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>

#include "EncoderDevice.h"
#include "EncoderError.h"

#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using namespace encoder;
using protocol::Block;
using protocol::FieldCount;

// Bound of one call: at most this long waiting for the device, then at most
// this long on the line.
constexpr auto CallTimeout = std::chrono::milliseconds(2000);
constexpr int32_t GuestCard = 1;

thread_local int32_t LastError = ErrNone;

constexpr int32_t TCardInfo::*Fields[FieldCount] = {
    &TCardInfo::CardType,  &TCardInfo::StartYear,   &TCardInfo::StartMonth,  &TCardInfo::StartDay,
    &TCardInfo::StartHour, &TCardInfo::StartMinute, &TCardInfo::SeqInMinute, &TCardInfo::Building,
    &TCardInfo::Floor,     &TCardInfo::Room,        &TCardInfo::IsLost,      &TCardInfo::EndYear,
    &TCardInfo::EndMonth,  &TCardInfo::EndDay,      &TCardInfo::EndHour,     &TCardInfo::EndMinute,
    &TCardInfo::Reserved1, &TCardInfo::Reserved2,   &TCardInfo::Reserved3,
};

Block ToBlock(const TCardInfo& info) {
    std::array<int32_t, FieldCount> values{};
    for (size_t i = 0; i < FieldCount; ++i)
        values[i] = info.*Fields[i];
    return protocol::EncodeBlock(values);
}

// A real date and minute within the years a card holds.
bool CardHoldsDate(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute) {
    if (year < W412_FIRST_YEAR || year > W412_LAST_YEAR || month < 1 || month > 12)
        return false;
    static constexpr int32_t DaysIn[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    const int32_t days = DaysIn[month - 1] + (month == 2 && leap ? 1 : 0);
    return day >= 1 && day <= days && hour >= 0 && hour <= 23 && minute >= 0 && minute <= 59;
}

void FromBlock(const Block& block, TCardInfo& info) {
    const auto values = protocol::DecodeBlock(block);
    for (size_t i = 0; i < FieldCount; ++i)
        info.*Fields[i] = values[i];
}

// "COM1".."COMn" (any letter case) name /dev/ttyS0..; a path is used as it is.
std::string PortPath(const char* name) {
    if (!name)
        throw EncoderError(ErrBadPortName);
    const std::string_view text(name);
    if (!text.empty() && text[0] == '/')
        return std::string(text);
    if (text.size() < 4 || text.size() > 6)
        throw EncoderError(ErrBadPortName);
    const auto prefix = text.substr(0, 3);
    const auto digits = text.substr(3);
    const bool isCom = std::equal(prefix.begin(), prefix.end(), "COM", [](char a, char b) {
        return std::toupper(static_cast<unsigned char>(a)) == b;
    });
    const bool isNumber = digits[0] != '0' && std::all_of(digits.begin(), digits.end(),
                                                          [](char c) { return c >= '0' && c <= '9'; });
    if (!isCom || !isNumber)
        throw EncoderError(ErrBadPortName);
    return "/dev/ttyS" + std::to_string(std::stoi(std::string(digits)) - 1);
}

struct DriverRef {
    std::shared_ptr<EncoderDevice> Device;
    int32_t Sector = 0;
};

// Live handles and the devices they share.
class Registry {
public:
    static Registry& Instance() {
        static Registry registry;
        return registry;
    }

    TDriverHandle Create(const std::string& path, int32_t sector) {
        const auto deadline = Clock::now() + CallTimeout;
        // One opening at a time, so two threads opening the same port share it.
        std::lock_guard opening(openMutex_);
        std::shared_ptr<EncoderDevice> device;
        {
            std::lock_guard lock(mutex_);
            auto it = devices_.find(path);
            if (it != devices_.end())
                device = it->second.lock();
        }
        if (device) {
            std::unique_lock deviceLock(device->Mutex(), deadline);
            if (!deviceLock)
                throw EncoderError(ErrNotAnswering);
            device->Hello(Clock::now() + CallTimeout);
        } else {
            device = std::make_shared<EncoderDevice>(path, deadline);
        }
        std::lock_guard lock(mutex_);
        std::erase_if(devices_, [](const auto& entry) { return entry.second.expired(); });
        devices_[path] = device;
        const TDriverHandle handle = nextHandle_++;
        refs_[handle] = DriverRef{device, sector};
        return handle;
    }

    void Release(TDriverHandle handle) {
        DriverRef ref; // the device may close here, outside the lock
        std::lock_guard lock(mutex_);
        auto it = refs_.find(handle);
        if (it == refs_.end())
            throw EncoderError(ErrInvalidHandle);
        ref = std::move(it->second);
        refs_.erase(it);
    }

    DriverRef Find(TDriverHandle handle) {
        std::lock_guard lock(mutex_);
        auto it = refs_.find(handle);
        if (it == refs_.end())
            throw EncoderError(ErrInvalidHandle);
        return it->second;
    }

private:
    std::mutex openMutex_;
    std::mutex mutex_;
    std::map<TDriverHandle, DriverRef> refs_;
    std::map<std::string, std::weak_ptr<EncoderDevice>> devices_;
    TDriverHandle nextHandle_ = 1;
};

// Runs one card operation on the handle's device under the device's lock;
// turns every failure into a negative result and the thread's last error.
template <typename Operation> int32_t CardCall(TDriverHandle handle, Operation operation) {
    try {
        const DriverRef ref = Registry::Instance().Find(handle);
        std::unique_lock lock(ref.Device->Mutex(), Clock::now() + CallTimeout);
        if (!lock)
            throw EncoderError(ErrNotAnswering);
        operation(*ref.Device, ref.Sector, Clock::now() + CallTimeout);
        LastError = ErrNone;
        return 0;
    } catch (const EncoderError& e) {
        LastError = e.Code();
    } catch (...) {
        LastError = ErrInternal;
    }
    return -LastError;
}

} // namespace

EXPORT TDriverHandle DriverCreate(const char* portName, int32_t sector) {
    try {
        const std::string path = PortPath(portName);
        if (sector < 0 || sector >= protocol::SectorCount)
            throw EncoderError(ErrBadSector);
        const TDriverHandle handle = Registry::Instance().Create(path, sector);
        LastError = ErrNone;
        return handle;
    } catch (const EncoderError& e) {
        LastError = e.Code();
    } catch (...) {
        LastError = ErrInternal;
    }
    return 0;
}

EXPORT void DriverRefDeallocate(TDriverHandle handle) {
    try {
        Registry::Instance().Release(handle);
        LastError = ErrNone;
    } catch (const EncoderError& e) {
        LastError = e.Code();
    } catch (...) {
        LastError = ErrInternal;
    }
}

EXPORT int32_t CreateGuestCard(TDriverHandle handle, const TCardInfo* info) {
    return CardCall(handle, [info](EncoderDevice& device, int32_t sector, Clock::time_point deadline) {
        if (!info)
            throw EncoderError(ErrBadArgument);
        if (!CardHoldsDate(info->StartYear, info->StartMonth, info->StartDay, info->StartHour,
                           info->StartMinute) ||
            !CardHoldsDate(info->EndYear, info->EndMonth, info->EndDay, info->EndHour, info->EndMinute))
            throw EncoderError(ErrBadDate);
        TCardInfo card = *info;
        card.CardType = GuestCard;
        const Block written = ToBlock(card);
        device.WriteSector(sector, written, deadline);
        Block readBack{};
        try {
            readBack = device.ReadSector(sector, deadline);
        } catch (const EncoderError& e) {
            if (e.Code() == ErrNoCard)
                throw EncoderError(ErrCardRemoved);
            throw;
        }
        if (readBack != written)
            throw EncoderError(ErrWriteNotConfirmed);
    });
}

EXPORT int32_t ReadCardInfo(TDriverHandle handle, TCardInfo* info) {
    return CardCall(handle, [info](EncoderDevice& device, int32_t sector, Clock::time_point deadline) {
        if (!info)
            throw EncoderError(ErrBadArgument);
        const Block block = device.ReadSector(sector, deadline);
        FromBlock(block, *info);
    });
}

EXPORT int32_t DestroyGuestCard(TDriverHandle handle) {
    return CardCall(handle, [](EncoderDevice& device, int32_t sector, Clock::time_point deadline) {
        device.EraseSector(sector, deadline);
        Block readBack{};
        try {
            readBack = device.ReadSector(sector, deadline);
        } catch (const EncoderError& e) {
            if (e.Code() == ErrNoCard)
                throw EncoderError(ErrCardRemoved);
            throw;
        }
        if (readBack != Block{})
            throw EncoderError(ErrWriteNotConfirmed);
    });
}

EXPORT int32_t GetLastErrno(void) {
    return LastError;
}

EXPORT void StrErrno(int32_t errorNumber, char* buffer, int32_t capacity) {
    CopyText(ErrorText(errorNumber), buffer, capacity);
}
