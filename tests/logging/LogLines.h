// The lines of a log text, without their line breaks.
#ifndef TALVEX_TESTS_LOGGING_LOG_LINES_H
#define TALVEX_TESTS_LOGGING_LOG_LINES_H

#include <sstream>
#include <string>
#include <vector>

namespace logtest {

inline std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> found;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        found.push_back(line);
    return found;
}

}  // namespace logtest

#endif
