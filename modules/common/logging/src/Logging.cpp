#include "Logging.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <mutex>
#include <vector>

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
// What the loggers themselves are given as their file: the lines reach the
// real file through LineSink, never through the library's own stream.
const char* const libraryFile = "/dev/null";
const char* const sinkId = "LineSink";

std::mutex configurationMutex;
std::shared_ptr<el::Configurations> processConfiguration;
// The format of every level last applied to the loggers.
std::string appliedFormat;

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
// roll, and a new file is begun. Folders made on the way are 0700, files 0600.
class LogFile {
public:
    LogFile(std::filesystem::path path, uintmax_t limit) : path_(std::move(path)), limit_(limit) {}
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

    // Keeps the open file while its name still leads to it; else opens the name anew.
    void follow()
    {
        struct stat named {};
        struct stat held {};
        if (fd_ >= 0 && ::stat(path_.c_str(), &named) == 0 && ::fstat(fd_, &held) == 0 &&
            named.st_dev == held.st_dev && named.st_ino == held.st_ino) {
            size_ = static_cast<uintmax_t>(held.st_size);
            return;
        }
        close();
        open();
    }

    void open()
    {
        checked_ = std::chrono::steady_clock::now();
        // Made like every file of the user's folders (see platform::SafeFolder).
        try {
            const platform::SafeFolder folder(path_.has_parent_path() ? path_.parent_path() : ".", true);
            fd_ = folder.open(path_.filename().string(), O_WRONLY | O_APPEND, 0600);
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

    void roll()
    {
        const std::string rolled = path_.string() + ".1";
        if (::rename(path_.c_str(), rolled.c_str()) != 0)
            report("rename");
        close();
        open();
    }

    void close()
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

    void report(const char* call) const
    {
        const int error = errno;
        std::cerr << "Unable to " << call << " the log file [" << path_.string() << "]: " << std::strerror(error)
                  << std::endl;
    }

    std::filesystem::path path_;
    uintmax_t limit_;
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

protected:
    void handle(const el::LogDispatchData* data) override
    {
        if (data->dispatchAction() != el::base::DispatchAction::NormalLog)
            return;
        const el::LogMessage* message = data->logMessage();
        const std::string line = message->logger()->logBuilder()->build(message, true);
        std::lock_guard<std::mutex> guard(mutex_);
        const auto found = targets_.find(message->level());
        const Target& target = found != targets_.end() ? found->second : targets_[el::Level::Global];
        if (target.file)
            target.file->write(line);
        if (target.toStandardOutput)
            std::cout << line << std::flush;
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

}  // namespace

const std::string& defaultConfigurationText()
{
    static const std::string text = [] {
        const std::string format = quoted(plainFormat);
        return "* GLOBAL:\n" + keyLine("FORMAT", format) + keyLine("FILENAME", quoted(".Talvex/logs/Talvex.log")) +
               keyLine("MAX_LOG_FILE_SIZE", "10485760") + keyLine("ENABLED", "true") + keyLine("TO_FILE", "true") +
               keyLine("TO_STANDARD_OUTPUT", "true") + keyLine("MILLISECONDS_WIDTH", "3") +
               keyLine("PERFORMANCE_TRACKING", "false") + "* INFO:\n" + keyLine("FORMAT", format) + "* VERBOSE:\n" +
               keyLine("FORMAT", quoted("%datetime %level %vlevel %msg")) + "* DEBUG:\n" +
               keyLine("ENABLED", "true") + keyLine("FORMAT", format) + "* TRACE:\n" + keyLine("FORMAT", format) +
               "* ERROR:\n" + keyLine("FORMAT", format) + "* WARNING:\n" + keyLine("FORMAT", format) + "\n";
    }();
    return text;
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
        processConfiguration->set(el::LevelHelper::castFromInt(index), el::ConfigurationType::Format, format);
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

}  // namespace logging

void setupLogging()
{
    const std::filesystem::path conf(logging::confPath);
    if (!logging::exists(conf))
        hoardix::File<std::string>(conf).write(logging::defaultConfigurationText());

    el::Configurations fromFile;
    fromFile.parseFromFile(conf.string());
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

    const std::filesystem::path home = platform::homeFolder();
    const std::string name = loaded->get(el::Level::Global, el::ConfigurationType::Filename)->value();
    const std::filesystem::path full = home / name;
    if (!logging::exists(full)) {
        if (full.has_parent_path())
            platform::createPrivateFolder(full.parent_path());
        platform::createPrivateFile(full);
    }
    loaded->set(el::Level::Global, el::ConfigurationType::Filename, full.string());

    logging::LineSink::install(*loaded);
    std::lock_guard<std::mutex> guard(logging::configurationMutex);
    logging::processConfiguration = loaded;
    logging::appliedFormat.clear();
    logging::reconfigureAll(logging::libraryView(*loaded));
}
