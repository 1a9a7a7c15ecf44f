#include "Logging.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstdio>
#include <chrono>
#include <cstring>
#include <deque>
#include <filesystem>
#include <iostream>
#include <map>
#include <mutex>
#include <vector>

#include "hoardix/Exceptions.h"
#include "hoardix/File.h"
#include "platform/Platform.h"
#include "platform/SafeFiles.h"

namespace logging {

const char* const plainFormat = "%datetime %level %msg";

namespace {

const char* const confPath = "log.conf";
// The library's own file name when none is configured (this build turns its
// start-up default file off).
const char* const libraryDefaultFile = "myeasylog.log";
// The default text's file name, for a FILENAME that is refused.
const char* const defaultFileName = ".Talvex/logs/Talvex.log";
// What the loggers themselves are given as their file: the lines reach the
// real file through LineSink, never through the library's own stream.
const char* const libraryFile = "/dev/null";
const char* const sinkId = "LineSink";

std::mutex configurationMutex;
std::shared_ptr<el::Configurations> processConfiguration;
// The format of every level last applied to the loggers.
std::string appliedFormat;

// Where a line names the client of its request: just before the message.
const char* const clientSpecifier = "%client";
// What the client specifier gives a held line: the place where the client is
// put once it is known which client the line names.
const char* const clientMark = "\x01";
// Lines of an unaccepted request kept: the first and the last of them.
const size_t heldFirst = 8;
const size_t heldLast = 8;
// Kinds of unaccepted requests counted one by one in a period; the others together.
const size_t kindLimit = 32;
// Bytes a period's unaccepted requests may write: their held lines, and the
// summary lines of the period.
const size_t heldBudget = 8192;
const size_t summaryBudget = 6144;
// What a summary line adds to its text (time, level) when it is counted.
const size_t lineFrame = 64;

// A line as it is held: its level, its text without the client, and where
// the client goes.
struct HeldLine {
    el::Level level;
    std::string text;
    size_t clientAt;

    std::string naming(const std::string& client) const
    {
        if (clientAt == std::string::npos)
            return text;
        std::string line = text;
        return line.insert(clientAt, client);
    }
};

// How much a line tells: a fatal line most, a trace line least.
int weight(el::Level level)
{
    switch (level) {
    case el::Level::Fatal:
        return 5;
    case el::Level::Error:
        return 4;
    case el::Level::Warning:
        return 3;
    case el::Level::Info:
        return 2;
    case el::Level::Debug:
        return 1;
    default:
        return 0;
    }
}

// The client a request's lines name until it is accepted: its peer's account.
std::string peerClient(const std::optional<uint32_t>& peerUid)
{
    return peerUid ? "[uid " + std::to_string(*peerUid) + "] " : std::string("[uid unknown] ");
}

// This thread's request.
struct RequestState {
    int depth = 0;  // open scopes
    bool accepted = false;
    std::string client;  // with its trailing blank, or empty
    std::string method, route;
    std::optional<uint32_t> peerUid;
    int status = 0;
    size_t lines = 0;  // held while unaccepted
    std::vector<HeldLine> held;  // the first of them
    std::deque<HeldLine> last;   // the last ones after those
    bool errors = false;         // an error line among them
    std::string sample;  // the first of the most telling level, level and message
    int sampleWeight = -1;
    bool holding = false;       // a held line is being built
    bool serviceLines = false;  // lines of the service's own, for now
    int reasons = 0;            // open ReasonLines

    void hold(HeldLine line)
    {
        if (held.size() < heldFirst) {
            held.push_back(std::move(line));
            return;
        }
        last.push_back(std::move(line));
        if (last.size() > heldLast)
            last.pop_front();
    }

    // The held lines in their order (the first, then the last ones), naming the client.
    std::vector<std::pair<el::Level, std::string>> takeHeld()
    {
        std::vector<std::pair<el::Level, std::string>> taken;
        for (const HeldLine& line : held)
            taken.emplace_back(line.level, line.naming(client));
        for (const HeldLine& line : last)
            taken.emplace_back(line.level, line.naming(client));
        held.clear();
        last.clear();
        return taken;
    }

    void reset()
    {
        const bool service = serviceLines;
        *this = RequestState();
        serviceLines = service;
    }
};

RequestState& requestState()
{
    thread_local RequestState state;
    return state;
}

// The text that stands for the client specifier in a line.
std::string clientOfLine(const el::LogMessage*)
{
    const RequestState& state = requestState();
    if (state.holding)
        return clientMark;
    return state.serviceLines ? std::string() : state.client;
}

// The format with the client specifier before its message.
std::string withClient(const std::string& format)
{
    if (format.find(clientSpecifier) != std::string::npos)
        return format;
    for (size_t at = format.find("%msg"); at != std::string::npos; at = format.find("%msg", at + 1))
        if (at == 0 || format[at - 1] != '%')
            return format.substr(0, at) + clientSpecifier + format.substr(at);
    return format;
}

// A text of a line shown inside another line: on one line and cut.
std::string excerptOfLine(const std::string& text, size_t limit = 240)
{
    std::string shown;
    for (const char c : text) {
        if (shown.size() >= limit) {
            shown += "...";
            break;
        }
        const auto byte = static_cast<unsigned char>(c);
        shown += byte < 0x20 || byte == 0x7F ? '?' : c;
    }
    return shown;
}

// Whether a path exists; a failure other than a missing file or folder is the
// file-system error "exists".
bool exists(const std::filesystem::path& path)
{
    std::error_code error;
    const bool found = std::filesystem::exists(path, error);
    if (error)
        throw std::filesystem::filesystem_error("exists", path, error);
    return found;
}

std::string keyLine(const std::string& key, const std::string& value)
{
    std::string line = "    " + key;
    line.append(key.size() < 24 ? 24 - key.size() : 0, ' ');
    return line + "=   " + value + "\n";
}

std::string quoted(const std::string& value)
{
    return "\"" + value + "\"";
}

// What "log.conf" gave: its text, and why it was not taken as it is.
struct ConfText {
    std::string text;
    std::string refusal;
};

// The working folder belongs to the running account.
bool ownWorkingFolder()
{
    struct stat info {};
    return ::stat(".", &info) == 0 && info.st_uid == ::geteuid();
}

// The text of "log.conf": only a regular file (no link) of the running
// account that no one else may write, else the default text. The file is
// read through one descriptor: what was checked is what is read.
ConfText readConf(const std::filesystem::path& conf)
{
    if (!(exists)(conf))
        return {defaultConfigurationText(), ""};
    const int fd = ::open(conf.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    struct stat info {};
    if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        if (fd >= 0)
            ::close(fd);
        return {defaultConfigurationText(), "not a regular file of the running account"};
    }
    if (info.st_uid != ::geteuid() || (info.st_mode & 022) != 0) {
        ::close(fd);
        return {defaultConfigurationText(),
                "it is not the running account's own, or others may write it; the built-in settings are used"};
    }
    std::string text;
    char buffer[4096];
    for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) != 0;) {
        if (got < 0) {
            if (errno == EINTR)
                continue;
            ::close(fd);
            throw hoardix::exceptions::CanNotReadFile(conf);
        }
        text.append(buffer, static_cast<size_t>(got));
    }
    ::close(fd);
    return {text, ""};
}

// The loggers' view of a configuration: no file of their own.
el::Configurations libraryView(const el::Configurations& conf)
{
    el::Configurations view;
    for (el::Configuration* entry : const_cast<el::Configurations&>(conf).list()) {
        std::string value = entry->value();
        if (entry->configurationType() == el::ConfigurationType::Filename)
            value = libraryFile;
        else if (entry->configurationType() == el::ConfigurationType::ToFile)
            value = "false";
        view.set(entry->level(), entry->configurationType(), value);
    }
    return view;
}

// Applies the configuration to every registered logger. Each logger is
// reconfigured under its own lock, which a writer holds while it composes and
// writes a line: the library resets the logger's flush counters before taking
// that lock itself.
void reconfigureAll(const el::Configurations& conf)
{
    std::vector<el::Logger*> loggers;
    auto* registry = el::base::elStorage->registeredLoggers();
    registry->acquireLock();
    for (auto& entry : *registry)
        loggers.push_back(entry.second);
    registry->releaseLock();
    for (el::Logger* logger : loggers) {
        logger->acquireLock();
        try {
            logger->configure(conf);
        } catch (...) {
            logger->releaseLock();
            throw;
        }
        logger->releaseLock();
    }
}

// A yes of the configuration, as the library reads it.
bool isTrue(std::string text)
{
    el::base::utils::Str::trim(text);
    return text == "TRUE" || text == "true" || text == "1";
}

// A size of the configuration; 0 (no limit) unless it is all digits.
uintmax_t byteCount(std::string text)
{
    el::base::utils::Str::trim(text);
    if (text.empty() || text.size() > 19 || text.find_first_not_of("0123456789") != std::string::npos)
        return 0;
    return std::stoull(text);
}

// One log file, written a line per call. Its size is kept here; at most once
// a second the file's name is looked up again, so that a file removed,
// rolled or grown by another process is followed. A line that would take it
// past the limit first renames it to the rolled name, replacing the older
// roll, and a new file is begun. Names are looked up, renamed and opened
// through the descriptor of the file's folder, never by path; a file that
// another writer has rolled already is followed, not rolled again. Folders
// made on the way are 0700, files 0600.
class LogFile {
public:
    LogFile(std::filesystem::path path, uintmax_t limit)
        : path_(std::move(path)), name_(path_.filename().string()), limit_(limit)
    {
    }
    ~LogFile() { close(); }
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    void write(const std::string& line)
    {
        if (fd_ < 0 || checkDue())
            follow();
        if (fd_ >= 0 && limit_ != 0 && size_ != 0 && size_ + line.size() > limit_)
            roll();
        if (fd_ < 0)
            return;
        for (size_t written = 0; written < line.size();) {
            const ssize_t n = ::write(fd_, line.data() + written, line.size() - written);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                report("write");
                return;
            }
            written += static_cast<size_t>(n);
            size_ += static_cast<uintmax_t>(n);
        }
    }

private:
    bool checkDue()
    {
        const auto now = std::chrono::steady_clock::now();
        if (now - checked_ < std::chrono::seconds(1))
            return false;
        checked_ = now;
        return true;
    }

    std::filesystem::path folderPath() const { return path_.has_parent_path() ? path_.parent_path() : "."; }

    // Whether the name in `folder` leads to the open file; its size then.
    bool names(const platform::SafeFolder& folder)
    {
        struct stat named {};
        struct stat held {};
        if (::fstatat(folder.fd(), name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || ::fstat(fd_, &held) != 0 ||
            named.st_dev != held.st_dev || named.st_ino != held.st_ino)
            return false;
        size_ = static_cast<uintmax_t>(held.st_size);
        return true;
    }

    // Keeps the open file while its name, in its folder walked anew, still
    // leads to it; else opens the name anew.
    void follow()
    {
        if (fd_ >= 0) {
            try {
                auto walked = std::make_unique<platform::SafeFolder>(folderPath());
                if (names(*walked)) {
                    folder_ = std::move(walked);
                    return;
                }
            } catch (const platform::Error&) {
            }
        }
        close();
        open();
    }

    void open()
    {
        checked_ = std::chrono::steady_clock::now();
        // Made like every file of the user's folders (see platform::SafeFolder).
        try {
            folder_ = std::make_unique<platform::SafeFolder>(folderPath(), true);
            fd_ = folder_->open(name_, O_WRONLY | O_APPEND, 0600);
        } catch (const platform::Error& error) {
            errno = error.code();
            fd_ = -1;
        }
        struct stat held {};
        if (fd_ < 0 || ::fstat(fd_, &held) != 0) {
            report("open");
            close();
            return;
        }
        size_ = static_cast<uintmax_t>(held.st_size);
    }

    // Renames the open file to the rolled name in its own folder, and begins
    // a new file there. When the name leads elsewhere (another writer rolled
    // it), that file is followed instead.
    void roll()
    {
        if (!folder_ || !names(*folder_)) {
            close();
            open();
            return;
        }
        const std::string rolled = name_ + ".1";
        if (::renameat(folder_->fd(), name_.c_str(), folder_->fd(), rolled.c_str()) != 0) {
            report("rename");
            close();
            open();
            return;
        }
        ::close(fd_);
        checked_ = std::chrono::steady_clock::now();
        try {
            fd_ = folder_->open(name_, O_WRONLY | O_APPEND, 0600);
            size_ = 0;
        } catch (const platform::Error& error) {
            errno = error.code();
            fd_ = -1;
            report("open");
            close();
        }
    }

    void close()
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
        folder_.reset();
    }

    void report(const char* call) const
    {
        const int error = errno;
        std::cerr << "Unable to " << call << " the log file [" << path_.string() << "]: " << std::strerror(error)
                  << std::endl;
    }

    std::filesystem::path path_;
    std::string name_;
    uintmax_t limit_;
    std::unique_ptr<platform::SafeFolder> folder_;  // holds the open file
    int fd_ = -1;
    uintmax_t size_ = 0;
    std::chrono::steady_clock::time_point checked_;
};

// Writes the lines of every logger in place of the library's own dispatch:
// to the configured file of the line's level (shared by levels that name the
// same file) and to standard output, as the configuration gives for the level.
class LineSink : public el::LogDispatchCallback {
public:
    // Takes the file settings of the configuration; the library's own
    // dispatch is removed at the first call.
    static void install(const el::Configurations& conf)
    {
        if (el::Helpers::logDispatchCallback<LineSink>(sinkId) == nullptr) {
            el::Helpers::installLogDispatchCallback<LineSink>(sinkId);
            el::Helpers::uninstallLogDispatchCallback<el::base::DefaultLogDispatchCallback>(
                "DefaultLogDispatchCallback");
        }
        el::Helpers::logDispatchCallback<LineSink>(sinkId)->configure(conf);
    }

    // Writes a line as the level's target says.
    void write(el::Level level, const std::string& line)
    {
        std::lock_guard<std::mutex> guard(mutex_);
        const auto found = targets_.find(level);
        const Target& target = found != targets_.end() ? found->second : targets_[el::Level::Global];
        if (target.file)
            target.file->write(fileForm(line));
        if (target.toStandardOutput)
            std::cout << terminalForm(line) << std::flush;
    }

    static LineSink* installed() { return el::Helpers::logDispatchCallback<LineSink>(sinkId); }

protected:
    void handle(const el::LogDispatchData* data) override
    {
        if (data->dispatchAction() != el::base::DispatchAction::NormalLog)
            return;
        const el::LogMessage* message = data->logMessage();
        RequestState& request = requestState();
        if (request.depth > 0 && !request.accepted && !request.serviceLines && request.reasons == 0) {
            // Held until the request is accepted or found the first of its
            // kind; the client it names is put in when it is written.
            const el::Level level = message->level();
            ++request.lines;
            request.errors = request.errors || weight(level) >= weight(el::Level::Error);
            if (weight(level) > request.sampleWeight) {
                request.sampleWeight = weight(level);
                request.sample = std::string(el::LevelHelper::convertToString(level)) + " " +
                                 excerptOfLine(fileForm(message->message()));
            }
            request.holding = true;
            HeldLine line{level, message->logger()->logBuilder()->build(message, true), std::string::npos};
            request.holding = false;
            line.clientAt = line.text.find(clientMark);
            if (line.clientAt != std::string::npos)
                line.text.erase(line.clientAt, std::strlen(clientMark));
            request.hold(std::move(line));
            return;
        }
        write(message->level(), message->logger()->logBuilder()->build(message, true));
    }

private:
    struct Target {
        std::shared_ptr<LogFile> file;
        bool toStandardOutput = false;
    };

    void configure(const el::Configurations& given)
    {
        auto& conf = const_cast<el::Configurations&>(given);
        // The level's own entry, else the global one, else the library's default.
        const auto value = [&](el::Level level, el::ConfigurationType type, const char* fallback = "") {
            el::Configuration* entry = conf.get(level, type);
            if (entry == nullptr)
                entry = conf.get(el::Level::Global, type);
            return entry == nullptr ? std::string(fallback) : entry->value();
        };
        std::map<std::string, std::shared_ptr<LogFile>> files;
        std::map<el::Level, Target> targets;
        const auto add = [&](el::Level level) {
            Target& target = targets[level];
            target.toStandardOutput = isTrue(value(level, el::ConfigurationType::ToStandardOutput, "true"));
            const std::string name = value(level, el::ConfigurationType::Filename);
            if (!isTrue(value(level, el::ConfigurationType::ToFile, "true")) || name.empty())
                return;
            std::shared_ptr<LogFile>& file = files[name];
            if (!file)
                file = std::make_shared<LogFile>(name, byteCount(value(level, el::ConfigurationType::MaxLogFileSize)));
            target.file = file;
        };
        add(el::Level::Global);
        el::base::type::EnumType index = el::LevelHelper::kMinValid;
        el::LevelHelper::forEachLevel(&index, [&]() -> bool {
            add(el::LevelHelper::castFromInt(index));
            return false;
        });
        std::lock_guard<std::mutex> guard(mutex_);
        targets_ = std::move(targets);
    }

    std::mutex mutex_;
    std::map<el::Level, Target> targets_;
};

using Lines = std::vector<std::pair<el::Level, std::string>>;

// The unaccepted requests of the current period, by kind, and the bytes
// their lines wrote in it.
class Summary {
public:
    // Counts a request that ended unaccepted and gives its lines that are
    // written: those of the first of its kind in the period, as far as the
    // period's budget goes; the others are only counted.
    Lines count(RequestState& request)
    {
        const std::string kind = kindOf(request);
        Lines lines = request.takeHeld();
        std::lock_guard<std::mutex> guard(mutex_);
        auto found = kinds_.find(kind);
        if (found == kinds_.end() && kinds_.size() >= kindLimit) {
            ++others_.requests;
            others_.lines += request.lines;
            return {};
        }
        const bool first = found == kinds_.end();
        if (first) {
            found = kinds_.emplace(kind, Kind()).first;
            found->second.foreign = !request.peerUid || *request.peerUid != ::geteuid();
            found->second.errors = request.errors;
        }
        Kind& counted = found->second;
        ++counted.requests;
        size_t written = 0;
        if (first) {
            while (written < lines.size() && heldBytes_ + lines[written].second.size() <= heldBudget)
                heldBytes_ += lines[written++].second.size();
        }
        // Lines of this request lost between the first and the last ones count as withheld too.
        const size_t withheld = request.lines - written;
        lines.resize(written);
        if (withheld != 0) {
            ++counted.withheldRequests;
            counted.lines += withheld;
            if (request.sampleWeight > counted.sampleWeight) {
                counted.sampleWeight = request.sampleWeight;
                counted.sample = request.sample;
            }
        }
        return lines;
    }

    // The summary lines of the period when it has ended (or `now`), kinds
    // with error lines first, as many as the budget takes; the period begins anew.
    Lines take(bool now)
    {
        Lines taken;
        std::lock_guard<std::mutex> guard(mutex_);
        const auto at = std::chrono::steady_clock::now();
        if (!now && at - begun_ < period_)
            return taken;
        const std::string during = "Requests without an accepted token in the last " +
                                   std::to_string(std::chrono::duration_cast<std::chrono::seconds>(at - begun_).count()) +
                                   " s: ";
        std::vector<const std::pair<const std::string, Kind>*> order;
        for (const auto& entry : kinds_)
            if (entry.second.withheldRequests != 0)
                order.push_back(&entry);
        std::stable_sort(order.begin(), order.end(),
                         [](const auto* a, const auto* b) { return a->second.errors && !b->second.errors; });
        size_t bytes = 0;
        Kind further = others_;
        for (const auto* entry : order) {
            const Kind& counted = entry->second;
            std::string line = during + entry->first + ": " + std::to_string(counted.requests) + " requests, " +
                               std::to_string(counted.withheldRequests) + " of them not logged (" +
                               std::to_string(counted.lines) + " lines)";
            if (!counted.sample.empty())
                line += ", such as: " + counted.sample;
            if (bytes + line.size() + lineFrame > summaryBudget) {
                further.requests += counted.requests;
                further.lines += counted.lines;
                continue;
            }
            bytes += line.size() + lineFrame;
            taken.emplace_back(counted.foreign ? el::Level::Warning : el::Level::Info, line);
        }
        if (further.requests != 0)
            taken.emplace_back(el::Level::Warning, during + std::to_string(further.requests) +
                                                       " requests of further kinds, not logged (" +
                                                       std::to_string(further.lines) + " lines)");
        kinds_.clear();
        others_ = Kind();
        heldBytes_ = 0;
        begun_ = at;
        return taken;
    }

    void setPeriod(std::chrono::milliseconds period)
    {
        std::lock_guard<std::mutex> guard(mutex_);
        period_ = period;
    }

    static Summary& instance()
    {
        static Summary summary;
        return summary;
    }

private:
    struct Kind {
        size_t requests = 0;
        size_t withheldRequests = 0;  // whose lines were not all written
        size_t lines = 0;             // not written
        bool foreign = false;
        bool errors = false;
        std::string sample;  // a line of one of them, of the most telling level
        int sampleWeight = -1;
    };

    static std::string kindOf(const RequestState& request)
    {
        std::string peer = request.peerUid ? "uid " + std::to_string(*request.peerUid) : "an unknown account";
        return excerptOfLine(request.method, 16) + " " + excerptOfLine(request.route, 160) + " from " + peer +
               " answered " + std::to_string(request.status) + (request.errors ? " with error lines" : "");
    }

    std::mutex mutex_;
    std::map<std::string, Kind> kinds_;
    Kind others_;
    size_t heldBytes_ = 0;
    std::chrono::steady_clock::time_point begun_ = std::chrono::steady_clock::now();
    std::chrono::steady_clock::duration period_ = std::chrono::seconds(10);
};

void writeHeld(const Lines& lines)
{
    LineSink* sink = LineSink::installed();
    if (sink == nullptr)
        return;
    for (const auto& [level, line] : lines)
        sink->write(level, line);
}

}  // namespace

const std::string& defaultConfigurationText()
{
    static const std::string text = [] {
        const std::string format = quoted(plainFormat);
        return "* GLOBAL:\n" + keyLine("FORMAT", format) + keyLine("FILENAME", quoted(defaultFileName)) +
               keyLine("MAX_LOG_FILE_SIZE", "10485760") + keyLine("ENABLED", "true") + keyLine("TO_FILE", "true") +
               keyLine("TO_STANDARD_OUTPUT", "true") + keyLine("MILLISECONDS_WIDTH", "3") +
               keyLine("PERFORMANCE_TRACKING", "false") + "* INFO:\n" + keyLine("FORMAT", format) + "* VERBOSE:\n" +
               keyLine("FORMAT", quoted("%datetime %level %vlevel %msg")) + "* DEBUG:\n" +
               keyLine("ENABLED", "true") + keyLine("FORMAT", format) + "* TRACE:\n" + keyLine("FORMAT", format) +
               "* ERROR:\n" + keyLine("FORMAT", format) + "* WARNING:\n" + keyLine("FORMAT", format) + "\n";
    }();
    return text;
}

void writeMissingConf()
{
    // The one place that creates "log.conf".
    const std::filesystem::path conf(confPath);
    if (!(exists)(conf) && ownWorkingFolder())
        hoardix::File<std::string>(conf).write(defaultConfigurationText());
}

std::shared_ptr<el::Configurations> configuration()
{
    std::lock_guard<std::mutex> guard(configurationMutex);
    return processConfiguration;
}

void setLevelFormat(const std::string& format)
{
    std::lock_guard<std::mutex> guard(configurationMutex);
    if (!processConfiguration || format == appliedFormat)
        return;
    el::base::type::EnumType index = el::LevelHelper::kMinValid;
    el::LevelHelper::forEachLevel(&index, [&]() -> bool {
        processConfiguration->set(el::LevelHelper::castFromInt(index), el::ConfigurationType::Format,
                                  withClient(format));
        return false;
    });
    reconfigureAll(libraryView(*processConfiguration));
    appliedFormat = format;
}

std::string formatText(const std::string& text)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '%' || byte < 0x20 || byte == 0x7F) {
            escaped += '%';
            escaped += digits[byte >> 4];
            escaped += digits[byte & 15];
        } else {
            escaped += c;
        }
    }
    return escaped;
}

RequestScope::RequestScope(const std::string& method, const std::string& route, std::optional<uint32_t> peerUid)
    : outer_(requestState().depth == 0)
{
    RequestState& state = requestState();
    ++state.depth;
    if (!outer_)
        return;
    state.method = method;
    state.route = route;
    state.peerUid = peerUid;
    state.client = peerClient(peerUid);
    // Unless answered: a handler that threw gets the server's 500.
    state.status = 500;
}

void RequestScope::answered(int status)
{
    if (outer_)
        requestState().status = status;
}

RequestScope::~RequestScope()
{
    RequestState& state = requestState();
    --state.depth;
    if (!outer_)
        return;
    if (!state.accepted)
        writeHeld(Summary::instance().count(state));
    state.reset();
    writeRequestSummaries();
}

ServiceLines::ServiceLines() : previous_(requestState().serviceLines)
{
    requestState().serviceLines = true;
}

ServiceLines::~ServiceLines()
{
    requestState().serviceLines = previous_;
}

ReasonLines::ReasonLines()
{
    RequestState& state = requestState();
    ++state.reasons;
    if (state.depth == 0 || state.accepted)
        return;
    // What the request held so far leads up to the reason.
    const size_t kept = state.held.size() + state.last.size();
    writeHeld(state.takeHeld());
    state.lines -= kept;
    state.sample.clear();
    state.sampleWeight = -1;
}

ReasonLines::~ReasonLines()
{
    --requestState().reasons;
}

void acceptRequest(const std::string& client)
{
    RequestState& state = requestState();
    if (state.depth == 0)
        return;
    state.client = client.empty() ? peerClient(state.peerUid) : client + " ";
    if (state.accepted)
        return;
    state.accepted = true;
    writeHeld(state.takeHeld());
}

void clearClient()
{
    RequestState& state = requestState();
    state.client = state.depth > 0 ? peerClient(state.peerUid) : std::string();
}

void writeRequestSummaries(bool now)
{
    if (requestState().depth > 0)
        return;
    for (const auto& [level, line] : Summary::instance().take(now)) {
        if (level == el::Level::Warning)
            LOG(WARNING) << line;
        else
            LOG(INFO) << line;
    }
}

void setSummaryPeriod(std::chrono::milliseconds period)
{
    Summary::instance().setPeriod(period);
}

}  // namespace logging

void setupLogging(const logging::ConfChoice& choice)
{
    const std::filesystem::path conf(logging::confPath);
    if (choice.writeMissing)
        logging::writeMissingConf();
    const logging::ConfText text = logging::readConf(conf);

    el::Configurations fromFile;
    fromFile.parseFromText(text.text);
    el::Configurations defaults;
    defaults.set(el::Level::Global, el::ConfigurationType::Filename, logging::libraryDefaultFile);
    defaults.setRemainingToDefault();
    // The library's defaults first and the file's settings after them, in the
    // file's order: a loaded configuration is applied entry by entry, and a
    // global default placed after "* DEBUG: ENABLED = false" would undo it.
    auto loaded = std::make_shared<el::Configurations>();
    for (el::Configuration* entry : defaults.list())
        if (!fromFile.hasConfiguration(entry->level(), entry->configurationType()))
            loaded->set(entry->level(), entry->configurationType(), entry->value());
    for (el::Configuration* entry : fromFile.list())
        loaded->set(entry->level(), entry->configurationType(), entry->value());
    // Every level names the client of a request's line before its message.
    std::vector<std::pair<el::Level, std::string>> formats;
    for (el::Configuration* entry : loaded->list())
        if (entry->configurationType() == el::ConfigurationType::Format && entry->level() != el::Level::Global)
            formats.emplace_back(entry->level(), logging::withClient(entry->value()));
    for (const auto& [level, format] : formats)
        loaded->set(level, el::ConfigurationType::Format, format);
    if (!el::Helpers::hasCustomFormatSpecifier(logging::clientSpecifier))
        el::Helpers::installCustomFormatSpecifier(el::CustomFormatSpecifier(logging::clientSpecifier, logging::clientOfLine));

    const std::filesystem::path home = platform::homeFolder();
    const std::string name = loaded->get(el::Level::Global, el::ConfigurationType::Filename)->value();
    const std::string& refusal = text.refusal;
    const std::filesystem::path full = home / name;
    if (!logging::exists(full))
        platform::createFile(full, 0600);
    loaded->set(el::Level::Global, el::ConfigurationType::Filename, full.string());

    logging::LineSink::install(*loaded);
    {
        std::lock_guard<std::mutex> guard(logging::configurationMutex);
        logging::processConfiguration = loaded;
        logging::appliedFormat.clear();
        logging::reconfigureAll(logging::libraryView(*loaded));
    }
    if (!refusal.empty())
        LOG(WARNING) << "log.conf of the working folder not used as it is: " << refusal;
}
