// Parts of a log message that the log file keeps and standard output (a
// terminal) leaves out: the HTTP wording of an error line, which the words
// of the command line must not carry. Marks around the text make it so.
#ifndef TALVEX_LOGGING_LOGMARKS_H
#define TALVEX_LOGGING_LOGMARKS_H

#include <string>

namespace logging {

inline constexpr char fileOnlyBegin = '\x02';
inline constexpr char fileOnlyEnd = '\x03';

// The text, to be written to the log file only.
inline std::string fileOnly(const std::string& text)
{
    return fileOnlyBegin + text + fileOnlyEnd;
}

// A whole message for the log file only: standard output leaves its line
// out. A doubled begin mark tells it.
inline std::string fileOnlyLine(const std::string& text)
{
    return std::string(2, fileOnlyBegin) + text + fileOnlyEnd;
}

inline bool isFileOnlyLine(const std::string& line)
{
    return line.find(std::string(2, fileOnlyBegin)) != std::string::npos;
}

// A line or message as the log file holds it: the file-only parts kept,
// their marks gone.
inline std::string fileForm(const std::string& line)
{
    if (line.find(fileOnlyBegin) == std::string::npos)
        return line;
    std::string kept;
    for (const char c : line)
        if (c != fileOnlyBegin && c != fileOnlyEnd)
            kept += c;
    return kept;
}

// The same as standard output shows it: the file-only parts left out.
inline std::string terminalForm(const std::string& line)
{
    if (line.find(fileOnlyBegin) == std::string::npos)
        return line;
    std::string shown;
    bool inside = false;
    for (const char c : line) {
        if (c == fileOnlyBegin)
            inside = true;
        else if (c == fileOnlyEnd)
            inside = false;
        else if (!inside)
            shown += c;
    }
    return shown;
}

// While one lives, the errors built on this thread are logged by the code
// that catches them, once (a file's refused blocks, say): the error classes
// and the replies they build write no line of their own.
class LoggedByCatcher {
public:
    LoggedByCatcher() { ++depth(); }
    ~LoggedByCatcher() { --depth(); }
    LoggedByCatcher(const LoggedByCatcher&) = delete;
    LoggedByCatcher& operator=(const LoggedByCatcher&) = delete;
    static bool active() { return depth() > 0; }

private:
    static int& depth()
    {
        static thread_local int value = 0;
        return value;
    }
};

}  // namespace logging

#endif
