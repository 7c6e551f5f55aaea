// Date-time texts as requests and dialogs carry them, and date-time values
// as they come out of arithmetic on such texts and settings.

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "platform/datetime/DateTime.h"
#include "platform/text/ConvertError.h"

namespace {

using fuzzsupport::Expect;

bool ValidParts(const platform::DateTimeParts& p) {
    return p.Year >= 1 && p.Year <= 9999 && p.Month >= 1 && p.Month <= 12 && p.Day >= 1 && p.Day <= 31 &&
           p.Hour >= 0 && p.Hour < 24 && p.Minute >= 0 && p.Minute < 60 && p.Second >= 0 && p.Second < 60 &&
           p.Millisecond >= 0 && p.Millisecond < 1000;
}

// A value decodes into valid parts, and those parts encode to a value that
// decodes into the same parts; or it is refused with the conversion error.
void CheckValue(platform::TDateTime value) {
    platform::DateTimeParts parts;
    try {
        parts = platform::DecodeDateTime(value);
    } catch (const platform::EConvertError&) {
        return;
    }
    Expect(ValidParts(parts), "a value decoded into impossible parts");
    const platform::DateTimeParts again = platform::DecodeDateTime(platform::EncodeDateTime(
        parts.Year, parts.Month, parts.Day, parts.Hour, parts.Minute, parts.Second, parts.Millisecond));
    Expect(again.Year == parts.Year && again.Month == parts.Month && again.Day == parts.Day &&
               again.Hour == parts.Hour && again.Minute == parts.Minute && again.Second == parts.Second &&
               again.Millisecond == parts.Millisecond,
           "decoded parts do not survive encoding and decoding");
    const std::string stamp = platform::FormatLogStamp(value);
    Expect(stamp.size() == 19, "a log stamp of the wrong length");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool clockSet = [] {
        platform::SetClock([] { return platform::EncodeDateTime(2016, 3, 23, 22, 0, 0); });
        return true;
    }();
    (void)clockSet;

    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        const platform::TDateTime value = platform::StrToDateTime(text);
        CheckValue(value);
        // A value read from a text is written and read again unchanged, to
        // the second the text format carries.
        const platform::DateTimeParts parts = platform::DecodeDateTime(value);
        if (parts.Millisecond == 0) {
            const std::string written = platform::FormatDateTimeText(value);
            Expect(platform::StrToDateTime(written) == value, "a date-time does not read back as written");
        }
        // The delays of the settings, as the handler applies them.
        for (int minutes : {-30, 60, 1440 * 366, INT32_MAX, INT32_MIN})
            CheckValue(platform::IncMinutes(value, minutes));
    } catch (const platform::EConvertError&) {
    }

    if (size >= sizeof(double) + sizeof(int32_t)) {
        double value;
        int32_t minutes;
        std::memcpy(&value, data, sizeof value);
        std::memcpy(&minutes, data + sizeof value, sizeof minutes);
        CheckValue(value);
        CheckValue(platform::IncMinutes(value, minutes));
    }
    return 0;
}
