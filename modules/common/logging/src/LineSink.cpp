/*
 * Routes finished log lines to their file and to standard output in place of the library's own
 * dispatch. The library calls handle, which builds the line and passes it to write unless holdLine
 * keeps it; writeLine reaches write directly. configure turns the settings into one target per
 * level, which write looks up. mutex_ guards the targets, the forwarder and the files' state,
 * because LogFile has no lock. install has to run first: without a sink, writeLine and
 * forwardLines do nothing.
 */
#include "LineSink.h"

#include "Logging.h"

#include <iostream>

#include "LogMarks.h"
#include "RequestLines.h"

namespace logging {

namespace {

const char* const sinkId = "LineSink";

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
    // At most 19 digits, so the largest text, 9999999999999999999, stays below 2^64 and stoull
    // cannot overflow; "10MB" gives 0.
    if (text.empty() || text.size() > 19 || text.find_first_not_of("0123456789") != std::string::npos)
        return 0;
    return std::stoull(text);
}

}  // namespace

void LineSink::install(const el::Configurations& conf)
{
    if (el::Helpers::logDispatchCallback<LineSink>(sinkId) == nullptr) {
        el::Helpers::installLogDispatchCallback<LineSink>(sinkId);
        el::Helpers::uninstallLogDispatchCallback<el::base::DefaultLogDispatchCallback>("DefaultLogDispatchCallback");
    }
    el::Helpers::logDispatchCallback<LineSink>(sinkId)->configure(conf);
}

LineSink* LineSink::installed()
{
    return el::Helpers::logDispatchCallback<LineSink>(sinkId);
}

void LineSink::write(el::Level level, const std::string& line)
{
    std::lock_guard<std::mutex> guard(mutex_);
    // The forwarder runs with mutex_ held, so it must not call back into the sink on this thread:
    // that would lock the mutex twice.
    if (forward_) {
        forward_(level, line);
        return;
    }
    const auto found = targets_.find(level);
    // Without a Global entry, operator[] adds an empty target, and the line goes neither to a file
    // nor to standard output.
    const Target& target = found != targets_.end() ? found->second : targets_[el::Level::Global];
    if (target.file)
        target.file->write(escapedLine(fileForm(line)));
    if (target.toStandardOutput && !isFileOnlyLine(line))
        std::cout << escapedLine(terminalForm(line)) << std::flush;
}

void LineSink::forward(std::function<void(el::Level, const std::string&)> forward)
{
    std::lock_guard<std::mutex> guard(mutex_);
    forward_ = std::move(forward);
    targets_.clear();
}

void LineSink::handle(const el::LogDispatchData* data)
{
    if (data->dispatchAction() != el::base::DispatchAction::NormalLog)
        return;
    const el::LogMessage* message = data->logMessage();
    if (!holdLine(message))
        write(message->level(), message->logger()->logBuilder()->build(message, true));
}

void LineSink::configure(const el::Configurations& given)
{
    auto& conf = const_cast<el::Configurations&>(given);
    // The level's own entry, else the global one, else the library's default.
    const auto value = [&](el::Level level, el::ConfigurationType type, const char* fallback = "") {
        el::Configuration* entry = conf.get(level, type);
        if (entry == nullptr)
            entry = conf.get(el::Level::Global, type);
        return entry == nullptr ? std::string(fallback) : entry->value();
    };
    // Keyed by name: levels with the same file share one LogFile, and so one descriptor and one
    // size count. Global is added first, so its size limit holds for a name it shares.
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
    // The targets are built before the lock is taken, so writers wait only for the swap. Once a
    // forwarder is set they are dropped, and a later install brings no file back.
    std::lock_guard<std::mutex> guard(mutex_);
    if (!forward_)
        targets_ = std::move(targets);
}

void forwardLines(std::function<void(el::Level, const std::string&)> forward)
{
    if (LineSink* sink = LineSink::installed())
        sink->forward(std::move(forward));
}

void writeLine(el::Level level, const std::string& line)
{
    if (LineSink* sink = LineSink::installed())
        sink->write(level, line);
}

}  // namespace logging
