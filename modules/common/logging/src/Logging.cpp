#include "Logging.h"

#include <filesystem>
#include <mutex>
#include <vector>

#include "hoardix/File.h"
#include "platform/Platform.h"

namespace logging {

const char* const plainFormat = "%datetime %level %msg";

namespace {

const char* const confPath = "log.conf";
// The library's own file name when none is configured (this build turns its
// start-up default file off).
const char* const libraryDefaultFile = "myeasylog.log";

std::mutex configurationMutex;
std::shared_ptr<el::Configurations> processConfiguration;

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
    if (!processConfiguration)
        return;
    el::base::type::EnumType index = el::LevelHelper::kMinValid;
    el::LevelHelper::forEachLevel(&index, [&]() -> bool {
        processConfiguration->set(el::LevelHelper::castFromInt(index), el::ConfigurationType::Format, format);
        return false;
    });
    reconfigureAll(*processConfiguration);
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

    std::lock_guard<std::mutex> guard(logging::configurationMutex);
    logging::processConfiguration = loaded;
    logging::reconfigureAll(*loaded);
}
