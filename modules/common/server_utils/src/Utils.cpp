/*
 * Converts texts, times and code pages for the rest of the service. Time texts go through one
 * strict reader, readTime, which fills a set of checked fields or refuses the text. From those
 * fields reformatTime writes a new text by strftime, while parseTime builds a time point in 100 ns
 * ticks, which toLocalTimeText then shifts by the zone's offset. The code-page functions mostly
 * hand over to the platform layer.
 */
#include "Utils.h"

#include <cstdio>

#include "platform/Platform.h"

std::string toLowerCase(const std::string& text)
{
    std::string lower = text;
    // Plain ranges instead of tolower keep the result free of the locale and leave the bytes of
    // UTF-8 letters, all above 0x7F, alone.
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return lower;
}

std::string toHex(const std::vector<uint8_t>& bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (uint8_t byte : bytes) {
        // High half first: 0xAF gives digits[10] and digits[15], "AF".
        hex += digits[byte >> 4];
        hex += digits[byte & 0x0f];
    }
    return hex;
}

std::string toHex(const hoardix::Json::String& value)
{
    return toHex(value.bytes);
}

TimePoint currentTime()
{
    return date::floor<Ticks>(std::chrono::system_clock::now());
}

std::string formatIsoTime(const TimePoint& time)
{
    // The cut to seconds also keeps %T from printing a fraction. Flooring matters before 1970:
    // half a second before the epoch gives 1969-12-31T23:59:59Z, not the epoch itself.
    return date::format("%Y-%m-%dT%TZ", date::floor<std::chrono::seconds>(time));
}

namespace {

// Broken-down UTC time read from a text, every field range-checked.
struct TimeFields {
    // Fields the format does not name keep these values, so a text read with "%H:%M" lies on
    // 1970-01-01.
    int year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0;
    int64_t ticks = 0;  // fraction of the second in 100 ns
};

bool isLeapYear(int year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// The month must be 1 to 12, as it indexes the table; readTime's range check sees to that.
int daysInMonth(int year, int month)
{
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeapYear(year) ? 29 : days[month - 1];
}

// Exactly `count` decimal digits at `at`, within [low, high].
bool readDigits(const std::string& text, size_t& at, int count, int low, int high, int& value)
{
    // Checked before the loop, so the indexing below stays inside the text. Signs and blanks are
    // refused, as they are no digits.
    if (at + static_cast<size_t>(count) > text.size())
        return false;
    value = 0;
    for (int i = 0; i < count; ++i) {
        const char c = text[at + static_cast<size_t>(i)];
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
    }
    at += static_cast<size_t>(count);
    return value >= low && value <= high;
}

// Reads the whole text with the format, strictly: %Y four digits, %y two
// (69-99 for 19xx, 00-68 for 20xx), %m %d %H %M %S two each, %F and %T their
// expansions, %Z the UTC designator "Z", %% a percent sign, anything else
// itself. A fraction of up to seven digits may follow %S when `fraction`.
// Any other conversion, a field out of range, a day the month lacks or a
// character left over refuses the text.
bool readTime(const std::string& text, const std::string& format, bool fraction, TimeFields& out)
{
    // First pass: %F and %T are spelled out so that the second pass meets single fields only.
    // Taking two characters at a time keeps "%%F" a percent sign followed by the letter F. A lone
    // % at the end stays an ordinary character.
    std::string spec;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%' || i + 1 == format.size()) {
            spec += format[i];
            continue;
        }
        const char c = format[++i];
        if (c == 'F')
            spec += "%Y-%m-%d";
        else if (c == 'T')
            spec += "%H:%M:%S";
        else
            spec += std::string{'%', c};
    }
    // Filled apart from `out`, which is written only when the whole text was accepted.
    TimeFields t;
    size_t at = 0;
    for (size_t i = 0; i < spec.size(); ++i) {
        if (spec[i] != '%' || i + 1 == spec.size()) {
            if (at >= text.size() || text[at] != spec[i])
                return false;
            ++at;
            continue;
        }
        bool ok = true;
        switch (spec[++i]) {
        case 'Y': ok = readDigits(text, at, 4, 0, 9999, t.year); break;
        case 'y':
            ok = readDigits(text, at, 2, 0, 99, t.year);
            // 68 becomes 2068 and 69 becomes 1969. After a failed read the sum does not matter,
            // since the text is refused below.
            t.year += t.year < 69 ? 2000 : 1900;
            break;
        case 'm': ok = readDigits(text, at, 2, 1, 12, t.month); break;
        case 'd': ok = readDigits(text, at, 2, 1, 31, t.day); break;
        case 'H': ok = readDigits(text, at, 2, 0, 23, t.hour); break;
        case 'M': ok = readDigits(text, at, 2, 0, 59, t.minute); break;
        case 'S':
            ok = readDigits(text, at, 2, 0, 59, t.second);
            if (ok && fraction && at < text.size() && text[at] == '.') {
                ++at;
                int digits = 0;
                // The first fraction digit counts 1000000 ticks, a tenth of a second: ".25" gives
                // 2000000 + 500000 = 2500000. An eighth digit is not consumed and must match what
                // follows in the format. A point with no digit after it is refused.
                int64_t scale = 1000000;
                for (; at < text.size() && text[at] >= '0' && text[at] <= '9' && digits < 7; ++at, ++digits) {
                    t.ticks += (text[at] - '0') * scale;
                    scale /= 10;
                }
                ok = digits > 0;
            }
            break;
        case 'Z': ok = at < text.size() && text[at++] == 'Z'; break;
        case '%': ok = at < text.size() && text[at++] == '%'; break;
        default: return false;
        }
        if (!ok)
            return false;
    }
    // The day is checked after the loop because a format may name it before the month or year.
    // 2023-02-29 passes the range 1 to 31 but is refused here, while 2024-02-29 is accepted.
    if (at != text.size() || t.day > daysInMonth(t.year, t.month))
        return false;
    out = t;
    return true;
}

// Relies on readTime having accepted the fields, so that the date exists.
date::sys_days daysOf(const TimeFields& t)
{
    return date::sys_days(date::year(t.year) / date::month(static_cast<unsigned>(t.month)) /
                          date::day(static_cast<unsigned>(t.day)));
}

}  // namespace

std::string reformatTime(const std::string& text, const std::string& inputFormat, const std::string& outputFormat)
{
    TimeFields t;
    // Fractions are not allowed here: "12:00:00.5" read with "%T" gives the empty text.
    if (!readTime(text, inputFormat, false, t))
        return std::string();
    // Day of week and of year too, for output formats that ask for them.
    const date::sys_days days = daysOf(t);
    const date::year_month_day ymd(days);
    std::tm fields{};
    // struct tm counts years from 1900, and months and days of the year from 0: 2024-03-01 becomes
    // 124, 2 and day 60, with weekday 5 for Friday.
    fields.tm_year = t.year - 1900;
    fields.tm_mon = t.month - 1;
    fields.tm_mday = t.day;
    fields.tm_hour = t.hour;
    fields.tm_min = t.minute;
    fields.tm_sec = t.second;
    fields.tm_wday = static_cast<int>(date::weekday(days).c_encoding());
    fields.tm_yday = static_cast<int>((days - date::sys_days(ymd.year() / 1 / 1)).count());
    char buffer[32] = {0};
    // When the result does not fit, strftime returns 0 and leaves the buffer's contents
    // unspecified, so it is emptied.
    if (std::strftime(buffer, sizeof buffer, outputFormat.c_str(), &fields) == 0)
        buffer[0] = '\0';
    return buffer;
}

// The text's shape and fields are checked here, before any conversion.
TimePoint parseTime(const std::string& text, const std::string& format)
{
    TimeFields t;
    // The epoch returned for a refused text looks the same as a text that names the epoch.
    if (!readTime(text, format, true, t))
        return TimePoint{};
    return TimePoint{daysOf(t)} + std::chrono::hours(t.hour) + std::chrono::minutes(t.minute) +
           std::chrono::seconds(t.second) + Ticks(t.ticks);
}

int localOffsetMinutes(std::time_t instant)
{
    std::tm local{};
    if (localtime_r(&instant, &local) == nullptr)
        return 0;
    // tm_gmtoff holds seconds east of UTC at this instant, summer time included: 19800 gives 330,
    // and zones west of UTC give negative minutes.
    return static_cast<int>(local.tm_gmtoff / 60);
}

std::string toLocalTimeText(const std::string& text, const std::string& format)
{
    const TimePoint time = parseTime(text, format);
    const auto seconds = date::floor<std::chrono::seconds>(time);
    // The offset is looked up for the text's own instant, not for now, so a winter date keeps its
    // winter offset in summer.
    const int offset = localOffsetMinutes(static_cast<std::time_t>(seconds.time_since_epoch().count()));
    // The shifted value is printed as if it were UTC: with an offset of 180, 22:30 comes out as
    // 01:30 of the next day. Any fraction read was dropped above.
    return date::format(format, seconds + std::chrono::minutes(offset));
}

std::string cp1251ToUtf8(const std::string& text)
{
    return platform::cp1251ToUtf8(text);
}

std::string utf8ToAnsi(const std::string& text)
{
    return text;
}

std::wstring widenText(const std::string& text, uint32_t codePage)
{
    return platform::widenText(text, codePage);
}

std::string narrowText(const std::wstring& text, uint32_t codePage)
{
    return platform::narrowText(text, codePage);
}

std::string stripQuotes(const std::string& text)
{
    auto isQuote = [](char c) { return c == '"' || c == '\''; };
    size_t begin = 0;
    size_t end = text.size();
    if (end > begin && isQuote(text[begin]))
        ++begin;
    // Tested again after the first step: a text of one quote has begin and end both 1 by now and
    // gives the empty text, where a second cut would put end before begin.
    if (end > begin && isQuote(text[end - 1]))
        --end;
    return text.substr(begin, end - begin);
}
