// Captures the lines written through easylogging++ while an object lives.
#ifndef TALVEX_TESTS_COMMON_LOG_CAPTURE_H
#define TALVEX_TESTS_COMMON_LOG_CAPTURE_H

#include <string>
#include <vector>

#include <easylogging++.h>

namespace testsupport {

struct LogLine {
    el::Level level;
    std::string logger;
    std::string message;
    std::string line;  // as the logger's format makes it, without the line break
};

class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    const std::vector<LogLine>& lines() const;
    // Messages of one level, in order.
    std::vector<std::string> messages(el::Level level) const;
    void clear();
};

}  // namespace testsupport

#endif
