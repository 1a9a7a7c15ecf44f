// Text, time and code-page helpers of the whole service.
#ifndef TALVEX_SERVER_UTILS_UTILS_H
#define TALVEX_SERVER_UTILS_UTILS_H

#include <chrono>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include <date/date.h>

#include "hoardix/Json.h"

// 100-nanosecond ticks since 1970-01-01T00:00:00Z.
using Ticks = std::chrono::duration<int64_t, std::ratio<1, 10000000>>;
using TimePoint = date::sys_time<Ticks>;

// ASCII A-Z to a-z; every other byte unchanged.
std::string toLowerCase(const std::string& text);
// Two upper-case hex digits per byte.
std::string toHex(const std::vector<uint8_t>& bytes);
// The `bytes` field in hex; `text` is not used.
std::string toHex(const hoardix::Json::String& value);

// The system clock now.
TimePoint currentTime();
// "%Y-%m-%dT%TZ" in whole seconds (cut towards the past).
std::string formatIsoTime(const TimePoint& time);
// Time texts are read strictly: conversions %Y (four digits), %y (two: 69-99
// are 19xx, 00-68 20xx), %m %d %H %M %S (two each), %F, %T, %Z (the UTC
// designator "Z") and %%; every field range-checked, the day against its
// month, the whole text used. Other conversions refuse every text.

// The text read with the input format and written with the output format
// (at most 31 characters); the empty text when it does not read.
std::string reformatTime(const std::string& text, const std::string& inputFormat, const std::string& outputFormat);
// The UTC time of the text in the format (%S may carry up to seven fraction
// digits); the epoch when it does not read.
TimePoint parseTime(const std::string& text, const std::string& format);
// The time of the text moved by the local zone's offset at that instant,
// in the same format.
std::string toLocalTimeText(const std::string& text, const std::string& format);
// Minutes local time stands ahead of UTC at `instant` (the C library's zone).
int localOffsetMinutes(std::time_t instant);

// Windows-1251 to UTF-8, up to the first NUL.
std::string cp1251ToUtf8(const std::string& text);
// UTF-8 to the "ANSI" code page, which is UTF-8 here: the text unchanged.
std::string utf8ToAnsi(const std::string& text);
// Text of a code page (65001, 0 or 1251) to code points, and back.
std::wstring widenText(const std::string& text, uint32_t codePage);
std::string narrowText(const std::wstring& text, uint32_t codePage);
// Without one leading and one trailing quote (double or single), each independently.
std::string stripQuotes(const std::string& text);

#endif
