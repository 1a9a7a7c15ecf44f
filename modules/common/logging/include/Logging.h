// Logging set-up of the service: "log.conf" in the working folder, the log
// file below the profile folder, and the process-wide configuration that the
// per-user line format changes.
#ifndef TALVEX_LOGGING_LOGGING_H
#define TALVEX_LOGGING_LOGGING_H

#include <memory>
#include <string>

#include <easylogging++.h>

// Writes "log.conf" with the default text when it is missing, loads it (the
// library's defaults for what it does not give), puts the log file below the
// profile folder and reconfigures all loggers. New folders of the log file are
// made 0700, a new log file 0600, also when they are made again later. Each
// line is written with one call; at its size limit the file is renamed to
// "<name>.1" (replacing an older one) and a new file begins. Errors: hoardix::exceptions::CanNotWriteFile
// for "log.conf", std::filesystem::filesystem_error ("exists", "create_directories").
void setupLogging();

namespace logging {

// The line format of every level before a user is known.
extern const char* const plainFormat;

// The default text of "log.conf".
const std::string& defaultConfigurationText();

// The process-wide configuration set by setupLogging (empty before it).
std::shared_ptr<el::Configurations> configuration();

// Sets the line format of every level (not the global entry) of the
// process-wide configuration and reconfigures all loggers with it. Safe while
// other threads log: no line is written half in one format and half in another.
// Nothing is done while the format is the one last applied.
void setLevelFormat(const std::string& format);

// A text to place inside a line format as it is: "%", control characters and
// line breaks become "%" and two hex digits ("%25", "%0A"), so that it names
// no format specifier and starts no line.
std::string formatText(const std::string& text);

}  // namespace logging

#endif
