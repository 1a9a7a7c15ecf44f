// Logging set-up of the service: "log.conf" in the working folder, the log
// file below the profile folder, and the process-wide configuration that the
// per-user line format changes.
#ifndef TALVEX_LOGGING_LOGGING_H
#define TALVEX_LOGGING_LOGGING_H

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <easylogging++.h>
#include "LogMarks.h"

namespace logging {

// How setupLogging takes "log.conf" from the working folder.
struct ConfChoice {
    // A missing file is written with the default text first (writeMissingConf);
    // otherwise the default text is used without a file.
    bool writeMissing = true;
};

}  // namespace logging

// Loads "log.conf" (the library's defaults for what it does not give), puts
// the log file below the profile folder and reconfigures all loggers. Only a
// regular file (not a link) of the running account that no other account may
// write is taken; any other gives the default text and one warning line,
// whoever runs the program. New folders of the log file
// are made 0700, a new log file 0600, also when they are made again later.
// Each line is written with one call; at its size limit the file is renamed
// to "<name>.1" (replacing an older one) and a new file begins. Errors:
// hoardix::exceptions::CanNotWriteFile for "log.conf",
// hoardix::exceptions::CanNotReadFile, std::filesystem::filesystem_error
// ("exists", "create_directories").
void setupLogging(const logging::ConfChoice& choice = {});

namespace logging {

// A process that does another account's work (root's child that became the
// account) writes no log file: from now on each of its lines goes to
// `forward` as it was built, and root's process writes it (writeLine). The
// log files this process held are closed.
void forwardLines(std::function<void(el::Level, const std::string&)> forward);
// Writes a line built elsewhere (forwardLines) to the log file and standard
// output as the level's configuration says.
void writeLine(el::Level level, const std::string& line);

// The text as one line that a terminal shows as it is: control characters
// (C0, DEL and the C1 controls U+0080 to U+009F, line breaks included), the
// bidirectional controls (U+202A to U+202E, U+2066 to U+2069, U+200E,
// U+200F, U+061C), the line and paragraph separators (U+2028, U+2029), the
// backslash itself and bytes that are no UTF-8 become "\x" and two hex
// digits for each of their bytes; other text, Cyrillic included, stays. Every text that reaches the log file, standard
// output or the error file passes through it (writeLine and the line sink
// do so themselves).
std::string escapedText(const std::string& text);
// The same for a built line: its one final line end is kept.
std::string escapedLine(const std::string& line);

// The line format of every level before a user is known.
extern const char* const plainFormat;

// The default text of "log.conf".
const std::string& defaultConfigurationText();

// Writes the default text as "log.conf" into the working folder when the
// file is missing and the folder is the running account's own. Error:
// hoardix::exceptions::CanNotWriteFile.
void writeMissingConf();

// The process-wide configuration set by setupLogging (empty before it).
std::shared_ptr<el::Configurations> configuration();

// Sets the line format of every level (not the global entry) of the
// process-wide configuration and reconfigures all loggers with it. Safe while
// other threads log: no line is written half in one format and half in another.
// Nothing is done while the format is the one last applied; a format whose
// date may overflow the library's date buffer throws std::invalid_argument.
void setLevelFormat(const std::string& format);

// A text to place inside a line format as it is: "%", control characters and
// line breaks become "%" and two hex digits ("%25", "%0A"), so that it names
// no format specifier and starts no line.
std::string formatText(const std::string& text);

// The request a thread is handling, for the lines it writes meanwhile. Its
// lines name its peer's account ("[uid N]") until it is accepted
// (acceptRequest: its token passed, or its log-in succeeded), and are held
// until then. A request that ends unaccepted is
// counted by its kind (method, route, peer account, status, whether it wrote
// an error line): the first of a kind in a summary period has its held lines
// written (the first 8 and the last 8), the others are only counted, and at
// the end of the period one line per kind gives the counts
// (writeRequestSummaries). What unaccepted requests write in a period is
// bounded in bytes: their held lines 8 KiB, the summary lines 6 KiB and one
// line for the kinds beyond, 16 KiB in all. A scope opened inside another on
// the same thread is part of the outer one.
class RequestScope {
public:
    RequestScope(const std::string& method, const std::string& route, std::optional<uint32_t> peerUid);
    ~RequestScope();
    RequestScope(const RequestScope&) = delete;
    RequestScope& operator=(const RequestScope&) = delete;

    // The reply's status, for the request's kind.
    void answered(int status);

private:
    bool outer_;
};

// While alive, the lines of this thread are the service's own (such as the
// result of work a request started but cannot repeat at will): written at
// once and naming nobody, whatever request the thread handles.
class ServiceLines {
public:
    ServiceLines();
    ~ServiceLines();
    ServiceLines(const ServiceLines&) = delete;
    ServiceLines& operator=(const ServiceLines&) = delete;

private:
    bool previous_;
};

// While alive, the lines of this thread are written at once with the client
// of its request, whether or not the request is accepted, after the lines the
// request held so far: the lines that explain a stop of the service. For
// unaccepted requests they have a budget of their own, 8 KiB a period with
// the held lines they bring out; past it they are held like the others.
class ReasonLines {
public:
    ReasonLines();
    ~ReasonLines();
    ReasonLines(const ReasonLines&) = delete;
    ReasonLines& operator=(const ReasonLines&) = delete;
};

// The lines of this thread's request name `client` (placed as it is between
// the level and the message; empty: its peer's account) and are written from
// now on, the held ones first, naming it too. Outside a request it does nothing.
void acceptRequest(const std::string& client);
// The lines of this thread name its request's peer again (nobody outside one).
void clearClient();
// Writes one line per kind of the unaccepted requests of a period that has
// ended (all of them when `now` is set), outside any request.
void writeRequestSummaries(bool now = false);
// The length of a summary period (10 s unless changed; for tests).
void setSummaryPeriod(std::chrono::milliseconds period);

}  // namespace logging

#endif
