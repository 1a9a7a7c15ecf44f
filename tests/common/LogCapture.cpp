/*
 * Collects easylogging++ lines into one file-wide list while a LogCapture lives. The constructor
 * installs the dispatch callback if it is not there yet, then empties the list and opens it; the
 * callback appends, and the destructor closes and empties. The list is shared, so a second
 * LogCapture drops the first one's lines, and whichever ends first stops both.
 */
#include "LogCapture.h"

#include "LogMarks.h"

namespace testsupport {

namespace {

std::vector<LogLine> captured;
bool capturing = false;

class Dispatch : public el::LogDispatchCallback {
protected:
    void handle(const el::LogDispatchData* data) noexcept override
    {
        // The callback stays installed after a capture ends; without this test, lines would pile
        // up between captures.
        if (!capturing)
            return;
        const el::LogMessage* message = data->logMessage();
        // As the log file has them.
        captured.push_back({message->level(), message->logger()->id(), logging::fileForm(message->message()),
                            logging::fileForm(message->logger()->logBuilder()->build(message, false))});
    }
};

const char* const dispatchName = "testsupport.LogCapture";

}  // namespace

LogCapture::LogCapture()
{
    if (el::Helpers::logDispatchCallback<Dispatch>(dispatchName) == nullptr) {
        el::Helpers::installLogDispatchCallback<Dispatch>(dispatchName);
        el::Loggers::reconfigureAllLoggers(el::ConfigurationType::ToStandardOutput, "false");
    }
    captured.clear();
    capturing = true;
}

LogCapture::~LogCapture()
{
    capturing = false;
    captured.clear();
}

const std::vector<LogLine>& LogCapture::lines() const
{
    return captured;
}

std::vector<std::string> LogCapture::messages(el::Level level) const
{
    std::vector<std::string> found;
    for (const LogLine& line : captured)
        if (line.level == level)
            found.push_back(line.message);
    return found;
}

void LogCapture::clear()
{
    captured.clear();
}

}  // namespace testsupport
