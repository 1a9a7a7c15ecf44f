// Checks of the fuzz targets' oracles: a failed one prints what differs and
// aborts, which libFuzzer and the corpus runner both report as a finding.
#ifndef TALVEX_FUZZ_CHECK_H
#define TALVEX_FUZZ_CHECK_H

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fuzz {

[[noreturn]] inline void fail(const char* file, int line, const char* condition, const std::string& detail)
{
    std::fprintf(stderr, "%s:%d: oracle failed: %s\n%s\n", file, line, condition, detail.c_str());
    std::abort();
}

// The bytes as a C string literal, for the report of a failed check.
inline std::string quoted(const std::string& bytes)
{
    std::string out = "\"";
    for (unsigned char c : bytes) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7f) {
            out += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        }
    }
    return out + "\"";
}

// Field `index` of the input split at every separator byte; the empty text
// when there are fewer fields.
inline std::string field(const std::string& input, char separator, size_t index)
{
    size_t begin = 0;
    for (size_t i = 0; i < index; ++i) {
        const size_t end = input.find(separator, begin);
        if (end == std::string::npos)
            return {};
        begin = end + 1;
    }
    const size_t end = input.find(separator, begin);
    return input.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

// Standard output to /dev/null: for targets whose code logs or prints there
// on every input.
inline void dropStandardOutput()
{
    if (std::freopen("/dev/null", "w", stdout) == nullptr)
        fail(__FILE__, __LINE__, "dropStandardOutput", "no /dev/null");
}

// The bytes of a file of tests/data, named below that folder.
inline std::vector<uint8_t> fixture(const std::string& name)
{
    std::ifstream in(std::string(TALVEX_FUZZ_DATA) + "/" + name, std::ios::binary);
    if (!in)
        fail(__FILE__, __LINE__, "fixture", "can not read " + name);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace fuzz

#define FUZZ_CHECK(condition, detail)                                                                                  \
    do {                                                                                                               \
        if (!(condition))                                                                                              \
            ::fuzz::fail(__FILE__, __LINE__, #condition, (detail));                                                    \
    } while (false)

#endif
