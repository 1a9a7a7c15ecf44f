// The work of each command word.
#include <poll.h>
#include <spawn.h>
#include <signal.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <easylogging++.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Command.h"
#include "Config.h"
#include "Crypto/PrngSetup.h"
#include "TalvexService.h"
#include "Users/Users.h"
#include "exceptions/Exceptions.h"
#include "hoardix/StorageExceptions.h"
#include "platform/Platform.h"
#include "platform/Processes.h"
#include "platform/ServicePort.h"

namespace commands {

const char* const stopRequestText = "stopped using command";

std::shared_ptr<IntegrityList::Store> Start::integrity_storage() const
{
    return IntegrityList::storage(user.commonDirectory.parent_path());
}

IntegrityList::Source Start::integrity_list() const
{
    return IntegrityList::source(user.commonDirectory.parent_path());
}

namespace {

volatile sig_atomic_t terminationAsked = 0;

void onTermination(int)
{
    terminationAsked = 1;
}

// SIGTERM (what `stop` sends when it cannot write the stop signal) ends the
// service as its stop signal does, at the next pass of the tasks.
void stopOnTermination(TalvexService& service)
{
    struct sigaction action {};
    action.sa_handler = onTermination;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    service.tasks["termination signal"] = TalvexService::Task{
        [](TalvexService& running) {
            if (!terminationAsked)
                return true;
            LOG(WARNING) << "Received termination signal, stopping";
            running.stopServer();
            return false;
        },
        &service, 1, 0};
}

}  // namespace

namespace {

// The port of the account's configuration; none when it has no sound one
// (the service's own start then says why).
std::optional<uint16_t> configuredPort(const Command& command)
{
    try {
        return config::configuredPort(configText(*command.configStorage()));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The account's running service, of this build (the lock's holder) or of an
// earlier one (a process of the account listening on the configured port).
platform::PortHolder runningService(const Command& command, std::optional<uint16_t> port)
{
    if (port) {
        try {
            return platform::portHolder(command.user.directory.string(), *port);
        } catch (const platform::Error& error) {
            // Without the socket table the lock alone tells.
            LOG(WARNING) << "Can not tell who holds port " << *port << ": " << error.what();
        }
    }
    platform::PortHolder holder;
    holder.pid = platform::runningService(command.user.directory.string());
    if (holder.pid > 0) {
        holder.kind = platform::PortHolder::Kind::service;
        holder.locked = true;
    }
    return holder;
}

// The service named for the user: its process and how it is known.
std::string serviceName(const Command& command, const platform::PortHolder& service)
{
    std::string name = "the service of user `" + command.user.name + "` (";
    if (service.pid > 0)
        name += "process " + std::to_string(service.pid) + ", ";
    if (service.locked)
        return name + "folder " + command.user.directory.string() + ")";
    return name + "listening on port " + std::to_string(service.port) +
           " without the service lock: a service of an earlier release)";
}

// Who keeps the port from the account's service, and what to do.
std::string portAdvice(const platform::PortHolder& holder)
{
    return platform::describe(holder) +
           ": each account's service needs a port of its own; choose another with `Talvex create-config "
           "--port=N` or the configuration key common.server_port";
}

}  // namespace

void Start::_execute()
{
    if (service)
        return;
    requireCommonFolder();
    // One service per account: a start while it runs (of this build or an
    // earlier one) or while another account holds the port changes nothing
    // (its clients' tokens, a stop not yet read).
    const std::optional<uint16_t> port = configuredPort(*this);
    const platform::PortHolder holder = runningService(*this, port);
    if (holder.kind == platform::PortHolder::Kind::service && holder.locked)
        throw exceptions::Application("the service of user `" + user.name + "` runs already (process " +
                                      std::to_string(holder.pid) + ", folder " + user.directory.string() +
                                      "); it ends with `Talvex stop`");
    if (holder.kind == platform::PortHolder::Kind::service)
        throw exceptions::Application(serviceName(*this, holder) + " runs already; it ends with `Talvex stop`");
    if (holder.kind != platform::PortHolder::Kind::none)
        throw exceptions::Application("Can not start the service: " + portAdvice(holder));
    pid_t running = 0;
    try {
        running = platform::holdServiceLock(user.directory.string());
    } catch (const std::system_error& error) {
        throw exceptions::ErrorFilesystem(std::optional<std::string>(
            std::string("Can not lock ") + error.what() + ": the folder must be the account's own"));
    }
    if (running > 0)
        throw exceptions::Application("the service of user `" + user.name + "` runs already (process " +
                                      std::to_string(running) + ", folder " + user.directory.string() +
                                      "); it ends with `Talvex stop`");
    // Nothing runs here: what a previous run left is stale.
    const hoardix::File<std::string> stopSignal = stop_signal();
    stopSignal.remove();
    crypto::authentication::TokenFiles tokens = crypto::authentication::tokenFiles();
    for (const hoardix::Usi& marker : tokens.list())
        tokens.remove(marker);
    const IntegrityList list(integrity_list());
    service = std::make_shared<TalvexService>(user, storages(), configStorage(), list, stopSignal);
    stopOnTermination(*service);
    startServer(*service, port);
}

// A port taken since the look before the start.
void Start::startServer(TalvexService& running, std::optional<uint16_t> port) const
{
    try {
        running.start();
    } catch (const exceptions::Base&) {
        throw;
    } catch (const std::exception& error) {
        // The lock is ours now: the look leaves it alone.
        platform::PortHolder holder;
        if (port)
            holder = platform::portHolder(std::string(), *port);
        if (holder.kind == platform::PortHolder::Kind::otherAccount)
            throw exceptions::Application(std::string(error.what()) + " : " + portAdvice(holder));
        if (holder.kind == platform::PortHolder::Kind::service) {
            holder.kind = platform::PortHolder::Kind::ownProcess;
            throw exceptions::Application(std::string(error.what()) + " : " + portAdvice(holder));
        }
        throw exceptions::Application(std::string(error.what()) +
                                      " : is the port taken? A running service of this account ends with `Talvex stop`");
    }
}

namespace {

// Whether the file system of the folder has no room for one more small file.
bool noSpaceLeft(const std::filesystem::path& folder)
{
    struct statvfs space {};
    if (::statvfs(folder.c_str(), &space) != 0)
        return false;
    return space.f_bavail == 0 || space.f_favail == 0;
}

}  // namespace

namespace {

// How long `stop` waits for the service it asked to end: it reads the signal
// within about a second and ends shortly after.
const std::chrono::seconds stopWait(15);

// Waits until the process ends or the time is up; true when it ended.
bool waitForEnd(pid_t pid, std::chrono::steady_clock::time_point until)
{
    const int watch = platform::openProcessWatch(pid);
    if (watch < 0)
        return errno == ESRCH;
    bool ended = false;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        pollfd entry{watch, POLLIN, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0)));
        if (ready < 0 && errno == EINTR)
            continue;
        ended = ready > 0;
        break;
    }
    ::close(watch);
    return ended;
}

// The variable by which a systemd user unit names itself in the service's
// environment: a service that runs under it is stopped by the user manager,
// which otherwise starts it again after its exit code 1.
const char* const unitVariable = "TALVEX_UNIT";

bool isUnitName(const std::string& name)
{
    const std::string suffix = ".service";
    if (name.size() <= suffix.size() || name.size() > 255 ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0 || name[0] == '-')
        return false;
    for (const char c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && std::strchr(":_.\\@-", c) == nullptr)
            return false;
    return true;
}

// The service's environment variable `name`; none when it is unset or the
// environment cannot be read.
std::optional<std::string> serviceVariable(pid_t pid, const std::string& name)
{
    std::ifstream environment("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
    const std::string prefix = name + "=";
    for (std::string entry; std::getline(environment, entry, '\0');)
        if (entry.compare(0, prefix.size(), prefix) == 0)
            return entry.substr(prefix.size());
    return std::nullopt;
}

// The user unit the running service names as its own; none for a service
// started otherwise (or a name that is no service unit's).
std::optional<std::string> serviceUnit(pid_t pid)
{
    std::optional<std::string> unit = serviceVariable(pid, unitVariable);
    if (!unit)
        return std::nullopt;
    if (!isUnitName(*unit)) {
        LOG(WARNING) << "The service names `" << exceptions::excerpt(*unit) << "` as its unit, which is no unit's name";
        return std::nullopt;
    }
    return unit;
}

// `systemctl --user stop <unit>`: the user manager stops the unit and does
// not start it again. Runs with the service's XDG_RUNTIME_DIR where this
// process has none (a log-in without a desktop). True when systemctl
// succeeded.
bool stopUnit(const std::string& unit, pid_t service)
{
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry)
        environment.emplace_back(*entry);
    if (!std::getenv("XDG_RUNTIME_DIR"))
        if (const std::optional<std::string> runtime = serviceVariable(service, "XDG_RUNTIME_DIR"))
            environment.push_back("XDG_RUNTIME_DIR=" + *runtime);
    std::vector<char*> variables;
    for (std::string& entry : environment)
        variables.push_back(entry.data());
    variables.push_back(nullptr);
    std::string words[] = {"systemctl", "--user", "stop", unit};
    char* arguments[] = {words[0].data(), words[1].data(), words[2].data(), words[3].data(), nullptr};
    pid_t child = -1;
    const int failed = ::posix_spawnp(&child, "systemctl", nullptr, nullptr, arguments, variables.data());
    if (failed != 0) {
        LOG(WARNING) << "Can not run systemctl to stop the unit " << unit << ": " << std::strerror(failed);
        return false;
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return true;
    LOG(WARNING) << "`systemctl --user stop " << unit << "` failed ("
                 << (WIFEXITED(status) ? "exit code " + std::to_string(WEXITSTATUS(status)) : std::string("killed"))
                 << ")";
    return false;
}

}  // namespace

void Stop::_execute()
{
    const hoardix::File<std::string> signal = stop_signal();
    const std::optional<uint16_t> port = configuredPort(*this);
    const platform::PortHolder holder = runningService(*this, port);
    const bool runs = holder.kind == platform::PortHolder::Kind::service;
    const pid_t running = runs ? holder.pid : -1;
    const std::string service = runs ? serviceName(*this, holder) : std::string();
    // Under its user unit the stop is the user manager's: a service that
    // ends on the stop signal is started again by the unit.
    if (const std::optional<std::string> unit = running > 0 ? serviceUnit(running) : std::nullopt) {
        if (stopUnit(*unit, running)) {
            if (waitForEnd(running, std::chrono::steady_clock::now() + stopWait))
                LOG(INFO) << "Asked the user manager to stop " << service << " (unit " << *unit << "): it has ended";
            else
                LOG(WARNING) << "Asked the user manager to stop " << service << " (unit " << *unit
                             << "), but it has not ended within " << stopWait.count() << " s";
            return;
        }
        LOG(WARNING) << "The user manager did not take the stop of the unit " << *unit
                     << ": the service is asked by the stop signal, after which the unit starts it again; stop it "
                        "with `systemctl --user stop "
                     << *unit << "`";
    }
    try {
        signal.write(stopRequestText);
    } catch (const hoardix::exceptions::CanNotWriteFile& error) {
        // The signal is a file, which a full disk keeps out: the service is
        // asked by a signal instead, which it takes as its stop.
        if (running <= 0) {
            if (noSpaceLeft(signal.path().parent_path()))
                throw exceptions::ErrorFilesystem(
                    std::optional<std::string>(std::string(error.what()) + ": no space left to write the stop signal"));
            throw;
        }
        if (::kill(running, SIGTERM) != 0)
            throw exceptions::ErrorFilesystem(std::optional<std::string>(
                std::string(error.what()) + "; the termination signal to process " + std::to_string(running) +
                " failed too (" + std::strerror(errno) + "): free room in " + signal.path().parent_path().string() +
                " or end process " + std::to_string(running)));
        LOG(WARNING) << "Can not write the stop signal (" << error.what() << "): asked " << service
                     << " to stop by the termination signal";
        return;
    }
    if (!runs) {
        LOG(INFO) << "No service of user `" << user.name << "` is running: there is nothing to stop";
        if (holder.kind == platform::PortHolder::Kind::otherAccount ||
            holder.kind == platform::PortHolder::Kind::ownProcess)
            LOG(WARNING) << portAdvice(holder);
        return;
    }
    // The service reads the signal within about a second, then ends.
    const auto until = std::chrono::steady_clock::now() + stopWait;
    bool ended = false;
    if (running > 0) {
        ended = waitForEnd(running, until);
    } else {
        // Known by its port alone: its end frees the port.
        while (!(ended = runningService(*this, port).kind != platform::PortHolder::Kind::service) &&
               std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (ended)
        LOG(INFO) << "Asked " << service << " to stop: it has ended";
    else if (!signal.exists())
        LOG(WARNING) << "Asked " << service << " to stop: it took the stop signal but has not ended within "
                     << stopWait.count() << " s";
    else
        LOG(WARNING) << "Asked " << service << " to stop, but it did not take the stop signal within "
                     << stopWait.count() << " s: it is busy and stops once it reads " << signal.path().string();
}

std::optional<std::string> CreateDefaultConfig::port() const
{
    const std::optional<std::string> given = parameter("port");
    if (!given)
        return std::nullopt;
    const bool digits = !given->empty() && given->size() <= 5 &&
                        given->find_first_not_of("0123456789") == std::string::npos;
    if (!digits || std::stoul(*given) < 1 || std::stoul(*given) > 65535)
        throw exceptions::NotSupported("Invalid port `" + *given + "`: a number from 1 to 65535 is expected");
    return given;
}

void CreateDefaultConfig::_execute()
{
    requireCommonFolder();
    configStorage()->set(configUsi(), config::defaultText(port()));
    log("config", "usi");
}

void UpdateConfig::_execute()
{
    requireCommonFolder();
    configStorage()->rehash(configUsi());
}

namespace {

const char* const newPasswordPrompt = "Создайте пароль датчика случайных чисел";

// One line of standard input without its line end.
std::string passwordFromInput()
{
    std::string line;
    if (!std::getline(std::cin, line) && line.empty())
        throw std::runtime_error("No PRNG password on standard input");
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

}  // namespace

void InitRng::_execute()
{
    requireCommonFolder();
    const Config configuration(configText(*configStorage()));
    crypto::Prng prng(user.directory / "init_files", "default",
                      opensExisting() ? std::optional<std::string>(std::string()) : std::nullopt,
                      [](const std::string&) {}, stop_signal().path());
    prng.collectSeed();
    const std::optional<std::string> pin = parameter("pin");
    if (!pin)
        prng.askNewPassword(newPasswordPrompt);
    else if (*pin == "-")
        prng.setPassword(passwordFromInput());
    else
        prng.setPassword(*pin);
    if (opensExisting()) {
        uint64_t attempts = static_cast<uint64_t>(-1);
        prng.open(attempts);
    }
    prng.create();
    LOG(INFO) << "OK";
}

const char* const PrintHelp::usage =
    "Usage: Talvex [--user=USER] [--no-gui] [--errorfile=FILE] COMMAND [ARGUMENT]\n"
    "\t--user=USER\n"
    "\t\tuser name to do operation from. If not specified, current user is used\n"
    "\t--no-gui\n"
    "\t\tnot show windows on this machine\n"
    "\t--errorfile=FILE\n"
    "\t\tpath to file where to log error (default: errorfile.txt in the working folder)\n"
    "COMMAND:\n"
    "\tcreate-config\n"
    "\t\tcreate default config\n"
    "\t\t--port=1234\n"
    "\t\t\tspecify non-default port\n"
    "\tupdate-config\n"
    "\t\tupdate the digest of the existing config\n"
    "\tinit-rng\n"
    "\t\treinitialize pseudo-random number generator\n"
    "\t\t--pin=PASSWORD\n"
    "\t\t\tits new password (--pin=- reads it from standard input); asked in a window when not given\n"
    "\tselftest-rng\n"
    "\t\ttest pseudo-random number generator\n"
    "\t\t--pin=PASSWORD\n"
    "\t\t\tits password (--pin=- reads it from standard input); asked in a window when not given\n"
    "\tstart\n"
    "\t\tstart Talvex process\n"
    "\tstop\n"
    "\t\tstop Talvex process\n"
    "\tadd-certificate filename\n"
    "\t\tadd certificate to storage `current` of specified user\n"
    "\tremove-certificate-by-subject-name subjectName\n"
    "\t\tremove certificate from storage `current` of specified user\n"
    "\tremove-certificate-by-usi usi\n"
    "\t\tremove certificate from storage `current` of specified user\n"
    "\tadd-root-certificate filename\n"
    "\t\tadd certificate to root certificates storage of specified user\n"
    "\tremove-root-certificate-by-subject-name subjectName\n"
    "\t\tremove certificate from root certificates storage of specified user\n"
    "\tremove-root-certificate-by-usi usi\n"
    "\t\tremove certificate from root certificates storage of specified user\n"
    "\tadd-crl filename\n"
    "\t\tadd revoked certificates list to storage of specified user\n"
    "\tremove-crl-by-usi usi\n"
    "\t\tremove revoked certificates list from storage of specified user\n";

void PrintHelp::_execute()
{
    if (argument.empty()) {
        std::cout << usage << std::flush;
        return;
    }
    // A command's lines: its own, one tab in, after "COMMAND:", and the
    // deeper ones under it.
    const std::string text(usage);
    const size_t commands = text.find("\nCOMMAND:\n");
    size_t at = text.find("\n\t" + argument, commands);
    while (at != std::string::npos && text[at + 2 + argument.size()] != '\n' && text[at + 2 + argument.size()] != ' ')
        at = text.find("\n\t" + argument, at + 1);
    if (at == std::string::npos)
        refuseCommandName(argument);
    size_t end = text.find('\n', at + 1);
    while (end + 2 < text.size() && text.compare(end + 1, 2, "\t\t") == 0)
        end = text.find('\n', end + 1);
    std::cout << text.substr(0, text.find('\n') + 1) << text.substr(at + 1, end - at) << std::flush;
}

}  // namespace commands
