// The logging set-up: "log.conf", its checks, and the configuration of the
// loggers.
#include "Logging.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "LineSink.h"
#include "RequestLines.h"
#include "hoardix/StorageExceptions.h"
#include "hoardix/File.h"
#include "platform/Platform.h"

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
    const size_t limit = hoardix::files::limits::text;
    const std::string tooLarge = "larger than " + std::to_string(limit) + " bytes; the built-in settings are used";
    if (static_cast<uintmax_t>(info.st_size) > limit) {
        ::close(fd);
        return {defaultConfigurationText(), tooLarge};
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
        if (text.size() > limit) {
            ::close(fd);
            return {defaultConfigurationText(), tooLarge};
        }
    }
    ::close(fd);
    return {text, ""};
}

// The library writes the text of a "%datetime{...}" into a buffer of this
// size and reads it back as a C string: a text that fills it is read past its end.
const size_t dateBuffer = 30;

// The most bytes the library's date writer may write for a date format (the
// text between the braces, as the library takes it from a line format).
size_t longestDate(const std::string& date)
{
    size_t bytes = 0;
    for (size_t at = 0; at < date.size(); ++at) {
        // A percent sign last is written as itself.
        if (date[at] != '%' || at + 1 == date.size()) {
            ++bytes;
            continue;
        }
        switch (date[++at]) {
        case '%':
            bytes += 1;
            break;
        case 'a':
        case 'b':
            bytes += 3;
            break;
        case 'A':  // "Wednesday"
        case 'B':  // "September"
            bytes += 9;
            break;
        case 'Y':
            bytes += 4;
            break;
        case 'z':
        case 'g':  // the widest fraction of a second the library takes
            bytes += 6;
            break;
        case 'd':
        case 'M':
        case 'y':
        case 'h':
        case 'H':
        case 'm':
        case 's':
        case 'F':
            bytes += 2;
            break;
        default:  // no specifier: both letters are dropped
            break;
        }
    }
    return bytes;
}

// Whether the date of a line format fits the library's date buffer. The date
// format is the one the library itself takes from the line format: the first
// "%datetime" that is not escaped, up to its closing brace or the end.
bool dateFits(el::Level level, const std::string& format)
{
    const el::base::LogFormat parsed(level, format);
    return !parsed.hasFlag(el::base::FormatFlags::DateTime) || longestDate(parsed.dateTimeFormat()) < dateBuffer;
}

// Why a configuration cannot be given to the library: a line format with a
// date format whose text may fill the library's date buffer; empty when none.
std::string unfitDateFormat(const el::Configurations& conf)
{
    for (el::Configuration* entry : const_cast<el::Configurations&>(conf).list()) {
        if (entry->configurationType() != el::ConfigurationType::Format || dateFits(entry->level(), entry->value()))
            continue;
        return "the date format of FORMAT \"" + excerptOfLine(entry->value(), 80) + "\" may take " +
               std::to_string(dateBuffer) + " bytes or more; the built-in settings are used";
    }
    return "";
}

// The configuration of a "log.conf" text as the loggers take it: the
// library's defaults first and the file's settings after them, in the file's
// order (a loaded configuration is applied entry by entry, and a global
// default placed after "* DEBUG: ENABLED = false" would undo it); every level
// names the client of a request's line before its message, also a level that
// takes the global format.
std::shared_ptr<el::Configurations> loadedConfiguration(const std::string& text)
{
    el::Configurations fromFile;
    fromFile.parseFromText(text);
    el::Configurations defaults;
    defaults.set(el::Level::Global, el::ConfigurationType::Filename, libraryDefaultFile);
    defaults.setRemainingToDefault();
    auto loaded = std::make_shared<el::Configurations>();
    for (el::Configuration* entry : defaults.list())
        if (!fromFile.hasConfiguration(entry->level(), entry->configurationType()))
            loaded->set(entry->level(), entry->configurationType(), entry->value());
    for (el::Configuration* entry : fromFile.list())
        loaded->set(entry->level(), entry->configurationType(), entry->value());
    std::vector<std::pair<el::Level, std::string>> formats;
    el::base::type::EnumType index = el::LevelHelper::kMinValid;
    el::LevelHelper::forEachLevel(&index, [&]() -> bool {
        const el::Level level = el::LevelHelper::castFromInt(index);
        el::Configuration* entry = loaded->get(level, el::ConfigurationType::Format);
        if (entry == nullptr)
            entry = loaded->get(el::Level::Global, el::ConfigurationType::Format);
        if (entry != nullptr)
            formats.emplace_back(level, withClient(entry->value()));
        return false;
    });
    for (const auto& [level, format] : formats)
        loaded->set(level, el::ConfigurationType::Format, format);
    return loaded;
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
    const std::string given = withClient(format);
    if (!dateFits(el::Level::Global, given))
        throw std::invalid_argument("the date of the line format \"" + excerptOfLine(format, 80) + "\" may take " +
                                    std::to_string(dateBuffer) + " bytes or more");
    el::base::type::EnumType index = el::LevelHelper::kMinValid;
    el::LevelHelper::forEachLevel(&index, [&]() -> bool {
        processConfiguration->set(el::LevelHelper::castFromInt(index), el::ConfigurationType::Format, given);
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

void setupLogging(const logging::ConfChoice& choice)
{
    const std::filesystem::path conf(logging::confPath);
    if (choice.writeMissing)
        logging::writeMissingConf();
    logging::ConfText text = logging::readConf(conf);
    auto loaded = logging::loadedConfiguration(text.text);
    // The check sees the formats as the loggers take them, the client's mark
    // included.
    if (text.refusal.empty()) {
        const std::string unfit = logging::unfitDateFormat(*loaded);
        if (!unfit.empty()) {
            text = {logging::defaultConfigurationText(), unfit};
            loaded = logging::loadedConfiguration(text.text);
        }
    }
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
