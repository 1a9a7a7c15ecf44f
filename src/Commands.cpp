// The work of each command word.
#include <signal.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <easylogging++.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <iostream>
#include <stdexcept>
#include <thread>

#include "Command.h"
#include "Config.h"
#include "Crypto/Prng.h"
#include "TalvexService.h"
#include "Users/Users.h"
#include "exceptions/Exceptions.h"
#include "hoardix/Exceptions.h"
#include "platform/Processes.h"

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

void Start::_execute()
{
    if (service)
        return;
    requireCommonFolder();
    // One service per account folder: a second start changes nothing of the
    // one that runs (its clients' tokens, a stop not yet read).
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
    startServer(*service);
}

// A port that another program holds (most often a service already running).
void Start::startServer(TalvexService& running)
{
    try {
        running.start();
    } catch (const exceptions::Base&) {
        throw;
    } catch (const std::exception& error) {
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

void Stop::_execute()
{
    const hoardix::File<std::string> signal = stop_signal();
    const std::string service = "the service of user `" + user.name + "` (folder " + user.directory.string() + ")";
    const pid_t running = platform::runningService(user.directory.string());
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
                     << ", process " << running << ", to stop by the termination signal";
        return;
    }
    // Which service took it: a running one reads it within about a second.
    if (running <= 0) {
        LOG(INFO) << "No service of user `" << user.name << "` is running: there is nothing to stop";
        return;
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (signal.exists() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (!signal.exists())
        LOG(INFO) << "Asked " << service << " to stop: it took the stop signal and stops";
    else
        LOG(WARNING) << "Asked " << service << ", process " << running
                     << ", to stop, but it did not take the stop signal within 2 s: it is busy and stops once it reads "
                     << signal.path().string();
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
    const Config configuration(
        [&] {
            const std::vector<uint8_t> text = configStorage()->get(configUsi());
            return std::string(text.begin(), text.end());
        }());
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
    "\t-user, --user\n"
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
    "\t\tupdate existant config digest\n"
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
    std::cout << usage << std::flush;
}

}  // namespace commands
