// Where every logger's lines go: the configured file and standard output.
#ifndef TALVEX_LOGGING_LINE_SINK_H
#define TALVEX_LOGGING_LINE_SINK_H

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <easylogging++.h>

#include "LogFile.h"

namespace logging {

// Writes the lines of every logger in place of the library's own dispatch:
// to the configured file of the line's level (shared by levels that name the
// same file) and to standard output, as the configuration gives for the
// level. Lines of an unaccepted request go to the request lines first
// (holdLine), which write them here when they are let through.
class LineSink : public el::LogDispatchCallback {
public:
    // Takes the file settings of the configuration; the library's own
    // dispatch is removed at the first call.
    static void install(const el::Configurations& conf);
    // The sink installed, or null.
    static LineSink* installed();

    // Writes a line as the level's target says, or hands it to the
    // forwarder once one is set.
    void write(el::Level level, const std::string& line);
    // From now on every line goes to `forward` alone, as it was built (file
    // marks included); the files are closed.
    void forward(std::function<void(el::Level, const std::string&)> forward);

protected:
    void handle(const el::LogDispatchData* data) override;

private:
    struct Target {
        std::shared_ptr<LogFile> file;
        bool toStandardOutput = false;
    };

    void configure(const el::Configurations& given);

    std::mutex mutex_;
    std::map<el::Level, Target> targets_;
    std::function<void(el::Level, const std::string&)> forward_;
};

}  // namespace logging

#endif
