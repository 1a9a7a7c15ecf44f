/*
 * Holds the process-wide state behind the test helpers: the list of captured log lines and the
 * settable clock's time.
 */
#include "EngineTestSupport.h"

namespace enginetest {

time_t TestClock::now = 0;

std::vector<std::string>& logLines()
{
    static std::vector<std::string> lines;
    return lines;
}

static uint32_t captureLog(const char* text)
{
    logLines().emplace_back(text);
    return 0;
}

void setGlobals() { CryptoLibrarySetGlobalVariables(captureLog, 1, 15); }

}  // namespace enginetest
