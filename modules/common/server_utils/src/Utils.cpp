#include "Utils.h"

#include <cstdio>
#include <sstream>

#include "platform/Platform.h"

std::string toLowerCase(const std::string& text)
{
    std::string lower = text;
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
    return date::format("%Y-%m-%dT%TZ", date::floor<std::chrono::seconds>(time));
}

std::string reformatTime(const std::string& text, const std::string& inputFormat, const std::string& outputFormat)
{
    std::tm fields{};
    ::strptime(text.c_str(), inputFormat.c_str(), &fields);
    char buffer[32] = {0};
    if (std::strftime(buffer, sizeof buffer, outputFormat.c_str(), &fields) == 0)
        buffer[0] = '\0';
    return buffer;
}

TimePoint parseTime(const std::string& text, const std::string& format)
{
    TimePoint time{};
    std::istringstream stream(text);
    TimePoint parsed{};
    date::from_stream(stream, format.c_str(), parsed);
    if (!stream.fail())
        time = parsed;
    return time;
}

int localOffsetHours(std::time_t now)
{
    std::tm utc{};
    std::tm local{};
    gmtime_r(&now, &utc);
    localtime_r(&now, &local);
    int offset = local.tm_hour - utc.tm_hour;
    if (offset < -12)
        offset += 24;
    else if (offset > 12)
        offset -= 24;
    return offset;
}

std::string toLocalTimeText(const std::string& text, const std::string& format)
{
    const TimePoint time = parseTime(text, format);
    const int offset = localOffsetHours(std::time(nullptr));
    return date::format(format, date::floor<std::chrono::seconds>(time + std::chrono::hours(offset)));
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
    if (end > begin && isQuote(text[end - 1]))
        --end;
    return text.substr(begin, end - begin);
}
