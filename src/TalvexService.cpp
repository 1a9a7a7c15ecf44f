/*
 * Builds the local HTTPS-less API service over the user's storages and drives it until something
 * asks it to stop. The constructor wires configuration, engine, API modules and server together,
 * then sweeps leftovers, checks integrity and runs self-tests; start() then lets the server
 * answer. runTasks() polls the periodic tasks about once a second on the calling thread. Parts
 * that cannot stop the server themselves write a stop file, which one of those tasks picks up.
 * Times are kept in ticks of a ten-millionth of a second, while the tasks' periods and next runs
 * are in seconds.
 */
#include "TalvexService.h"

#include <arpa/inet.h>
#include <sys/stat.h>
#include <unistd.h>

#include <easylogging++.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "AuthApiModule.h"
#include "CertificatesStorageApiModule.h"
#include "CmsApiModule.h"
#include "Command.h"
#include "CoreApiModule.h"
#include "EngineApiModule.h"
#include "KeysApiModule.h"
#include "Logging.h"
#include "UtmApiModule.h"
#include "TokenLongevity.h"
#include "Templates.h"
#include "Users/Users.h"
#include "XmlApiModule.h"
#include "exceptions/Exceptions.h"
#include "hoardix/StorageExceptions.h"
#include "platform/SafeFolder.h"
#include "selftest/Selftest.h"

namespace {

const int64_t ticksPerSecond = 10000000;
const int64_t sessionLength = 864000000000;  // 24 hours in ticks

// The replaceable clock lives in a function-local static, so it exists from its first use, and one
// setting holds for the whole process, not for one service. No lock guards it: set it before other
// threads ask for the time.
std::function<int64_t()>& clockFunction()
{
    static std::function<int64_t()> clock;
    return clock;
}

// A configuration value the service cannot go without.
std::string required(const Config& config, const Config::Key& key)
{
    const std::optional<std::string> value = config.get(key);
    if (!value)
        throw std::runtime_error("No valid value for " + key.name + " in the configuration");
    return *value;
}

// The leading decimal number, as the configuration's validators read it.
long wholeNumber(const std::string& text)
{
    // strtol stops at the first character that is no digit and gives 0 when there is no number:
    // "12h" reads as 12, "h" as 0.
    return std::strtol(text.c_str(), nullptr, 10);
}

double seconds(int64_t ticks)
{
    return static_cast<double>(ticks) / static_cast<double>(ticksPerSecond);
}

// Whether a folder may hold folders: one whose link count says it holds
// none (two: its entry and its own ".") is not listed for them, so that a
// store of many records is listed once, by the sweep, not twice.
bool mayHoldFolders(const std::filesystem::path& folder)
{
    struct stat status {};
    // A failed lstat counts as "may hold", so that the listing meets the error and reports it. So
    // does a count of 1, which some file systems give to every folder.
    return ::lstat(folder.c_str(), &status) != 0 || status.st_nlink != 2;
}

// Removes what killed writers left in the user's folders: their temporaries,
// in every folder below them (links are not followed). A folder that cannot
// be read is logged and left.
void removeDeadWritersTemporaries(const std::vector<std::filesystem::path>& roots)
{
    for (const std::filesystem::path& root : roots) {
        std::error_code failed;
        // Both the result and the work list: folders found are appended and visited in turn by the
        // same loop. It goes by index because push_back may move the elements, which would
        // invalidate an iterator or reference.
        std::vector<std::filesystem::path> folders{root};
        for (size_t next = 0; next < folders.size() && !failed; ++next) {
            if (!mayHoldFolders(folders[next]))
                continue;
            const std::filesystem::path folder = folders[next];
            // is_directory follows links, so the is_symlink test is what keeps the walk inside the
            // root and out of link cycles. An error ends the walk of this root, but the folders
            // found so far are still swept below.
            for (std::filesystem::directory_iterator entry(folder, failed), end; !failed && entry != end;
                 entry.increment(failed))
                if (entry->is_directory(failed) && !entry->is_symlink(failed))
                    folders.push_back(entry->path());
        }
        // A root that does not exist yet is no cause for a warning.
        if (failed && failed != std::errc::no_such_file_or_directory)
            LOG(WARNING) << "Folders below " << root.string() << " not all read for temporaries: " << failed.message();
        for (const std::filesystem::path& folder : folders) {
            // Caught for each folder, so one that fails does not keep the others from being swept.
            try {
                platform::SafeFolder(folder).removeDeadTemporaries();
            } catch (const std::exception& error) {
                LOG(WARNING) << "Temporaries of " << folder.string() << " not removed: " << error.what();
            }
        }
    }
}

// Whether the folder is this account's own: where its own writes may have
// stopped half-way (the machine's trusted store is root's, unless the
// account made it, as a test's or a single-user machine's may be).
bool ownFolder(const std::filesystem::path& folder)
{
    struct stat info {};
    // stat, unlike lstat, looks at a link's target. A folder that is missing or cannot be examined
    // counts as not the account's own.
    return ::stat(folder.c_str(), &info) == 0 && info.st_uid == ::geteuid();
}

}  // namespace

int64_t TalvexService::now()
{
    if (clockFunction())
        return clockFunction()();
    return std::chrono::duration_cast<std::chrono::duration<int64_t, std::ratio<1, ticksPerSecond>>>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

void TalvexService::setClock(std::function<int64_t()> clock)
{
    // An empty function brings the system clock back, since now() tests for one before calling it.
    clockFunction() = std::move(clock);
}

// The order of the steps matters: modules take the engine and storages as they are built, and the
// leftovers are cleared before the self-tests read the storages. An exception here leaves no
// service at all.
TalvexService::TalvexService(const commands::User& user, std::shared_ptr<Storages> storages,
                             std::shared_ptr<ConfigStore> configStore, const IntegrityList& integrityList,
                             const hoardix::File<std::string>& stopSignal)
    : bindAddress(std::make_shared<sockaddr_in>()), configStore(std::move(configStore)),
      integrityList(integrityList), user_(user), stopSignal_(stopSignal)
{
    std::memset(bindAddress.get(), 0, sizeof(sockaddr_in));
    // this-> is needed: the parameter of the same name was moved from in the initializer list and
    // is empty by now.
    config = std::make_shared<Config>(commands::configText(*this->configStore));

    // Stops nothing directly: it leaves the message in the stop file, and the "shutdown signal"
    // task acts on it at its next run. The file is captured by value, so the callback does not
    // depend on the service's lifetime.
    shutdown = [file = stopSignal](const std::string& message) {
        LOG(WARNING) << "shutdown called with message \"" << message << "\"";
        file.write("message from shutdown: " + message);
    };
    // Keep this order: front() is taken as "current" and back() as "TrustedCA" further down. The
    // parameter is read here before it is moved into the member.
    metastorages = {storages->get("current"), storages->get("TrustedCA")};
    // The factory captures this, as the tasks below hold it, so the service must stay at its
    // address while they are in use.
    engine = std::make_shared<EngineHolder>(
        [this](const std::optional<std::any>& argument) { return engineFactory(argument); });
    this->storages = std::move(storages);

    // The session starts here, before the port answers: a clock set ahead
    // once a client is served moves the present, never the start.
    sessionStart_ = now();
    const double start = seconds(sessionStart_);
    // The setting is in hours, the period in seconds: 12 gives 43200. The first run is due at the
    // session's start, so it comes in the first pass of runTasks, not a period later.
    const double integrityPeriod = static_cast<double>(wholeNumber(required(*config, config::integrityCheckInterval()))) * 3600;
    tasks["integrity"] = Task{&TalvexService::integrityTask, this, integrityPeriod, start};
    tasks["session_timeout"] = Task{&TalvexService::sessionTimeoutTask, this, 1, start};
    tasks["shutdown signal"] =
        Task{[file = stopSignal](TalvexService& service) { return shutdownSignalTask(service, file); }, this, 1, start};
    // The counts of requests whose lines were not written, once their period is over.
    tasks["log summary"] = Task{[](TalvexService&) {
                                    logging::writeRequestSummaries();
                                    return true;
                                },
                                this, 1, start};

    buildModules();

    const uint16_t port = config::portNumber(required(*config, config::serverPort()));
    // The default policy rejects every client, so the allow_ip calls below are what lets the
    // loopback addresses in. The content limit is 100 MiB (100 * 1024 * 1024).
    httpserver::create_webserver settings = bind(httpserver::create_webserver(port), "127.0.0.1", port);
    // [::1] too: clients resolving localhost may try it first, and no other
    // account may hold it.
    settings.content_size_limit(104857600).default_policy(httpserver::policy::reject).ipv6_loopback(true);
    server = std::make_unique<httpserver::webserver>(settings);

    LOG(INFO) << "current system user is `" << templates::variables::CurrentUserName().value() << "`";
    const std::filesystem::path trustedFolder = user_.commonDirectory.parent_path() / "trusted";
    removeDeadWritersTemporaries({user_.directory / "storage", user_.directory / "crypto_storage",
                                  user_.directory / "init_files", user_.commonDirectory, trustedFolder});

    // A refusal reaches the error file through the start command, naming
    // the file that differs and what to do.
    const std::filesystem::path list = user_.commonDirectory.parent_path() / "integrity_list.txt";
    // Always throws, so the constructor does not go on after any of the handlers below.
    const auto refuse = [](const std::string& detail) {
        const std::runtime_error error(detail + "; run the installation again (scripts/install, as root)");
        LOG(ERROR) << "Critical files integrity is violated, stopping (" << error.what() << ")";
        throw exceptions::NoIntegrity(error, std::string("Critical files integrity is violated"));
    };
    // The specific handlers stand before the Base ones because the first handler that matches is
    // taken.
    try {
        this->integrityList.check();
    } catch (const hoardix::exceptions::IntegrityError& error) {
        refuse("the integrity list " + list.string() + " does not match its digest file " + list.string() +
               ".digest (" + error.what() + ")");
    } catch (const hoardix::exceptions::Base& error) {
        refuse(error.what());
    } catch (const IntegrityList::exceptions::DigestsNotFound& error) {
        refuse("the integrity list " + list.string() + " names no file: " + error.what());
    } catch (const IntegrityList::exceptions::Base& error) {
        refuse(error.what());
    }

    // What a removal stopped half-way left in the account's own storage, and
    // what a write of its own (a revocation list) left in the trusted store
    // when that is the account's; root's words end what root's left there.
    setAsideLoneDigests(*metastorages.front(), "current");
    if (ownFolder(trustedFolder))
        setAsideLoneDigests(*metastorages.back(), "TrustedCA");
    const crypto::selftest::Test tests(nullptr, {metastorages.begin(), metastorages.end()});
    for (const char* name : {"core", "certStorage"}) {
        // A failed test does not throw: construction is completed, and the stop file ends the
        // service once runTasks runs the "shutdown signal" task.
        if (const std::optional<std::string> failure = tests.byName(name)->run())
            stopSignal_.write("Stopping because failed selftest: " + *failure);
    }

    setTokenLongevity(*config);
    server->allow_ip("127.0.0.1");
    server->allow_ip("::1");
    // "/utm" is mounted at "/api/utm", and the empty prefix of the core module at "/api" itself.
    for (const auto& [prefix, module] : modules)
        module->registerResources(*server, "/api" + prefix);
}

// The API modules by prefix, each mounted under "/api" + prefix. Every module
// of the service is one line here.
void TalvexService::buildModules()
{
    modules["/authenticate"] = std::make_shared<AuthApiModule>(config, engine, metastorages);
    modules["/storage"] = std::make_shared<CertificatesStorageApiModule>(storages, config, engine);
    const auto engineModule = std::make_shared<EngineApiModule>(storages->get("current")->keys, engine);
    modules["/engine"] = engineModule;
    // The callback lets the keys module make the engine module drop the PINs it keeps for a key;
    // by capturing the shared pointer it also keeps that module alive.
    modules["/kmanager"] = std::make_shared<KeysApiModule>(
        storages->get("current")->keys, engine,
        [engineModule](const hoardix::Usi& usi) { engineModule->forgetKeptPins(usi); });
    modules["/utm"] = std::make_shared<UtmApiModule>(storages, engine, config);
    modules["/cms"] = std::make_shared<CmsApiModule>(engine);
    modules[""] = std::make_shared<CoreApiModule>(metastorages, engine, integrityList, stopSignal_);
    modules["/message/xml"] = std::make_shared<XmlApiModule>(*storages->get("current"), engine, config, storages);
}

httpserver::create_webserver TalvexService::bind(httpserver::create_webserver settings, const std::string& address,
                                                 uint16_t port)
{
    bindAddress->sin_family = AF_INET;
    if (::inet_pton(AF_INET, address.c_str(), &bindAddress->sin_addr) <= 0)
        throw std::runtime_error("inet_pton");
    bindAddress->sin_port = htons(port);
    // The settings take a bare pointer, so the address is held in a member that outlives this call
    // rather than in a local.
    settings.bind_address(reinterpret_cast<const sockaddr*>(bindAddress.get()));
    LOG(INFO) << "Bind to IP address " << address;
    LOG(INFO) << "Bind to port " << port;
    return settings;
}

std::shared_ptr<crypto::Engine> TalvexService::engineFactory(const std::optional<std::any>& argument)
{
    // Throws when there is no argument or it holds another type. The references point into the
    // argument, so they are good for this call only.
    const auto& given = std::any_cast<const crypto::authentication::EngineArgument&>(argument.value());
    const std::optional<std::string>& password = given.first.second;
    const bool newPrng = given.second;
    return std::make_shared<crypto::Engine>(user_.directory / "crypto_storage" / "default", "default",
                                            crypto::RecordStores(metastorages.begin(), metastorages.end()),
                                            shutdown, user_.directory / "init_files", password, newPrng,
                                            stopSignal_.path());
}

// Returning false tells runTasks to end. Exceptions of other kinds are not caught here and leave
// runTasks.
bool TalvexService::integrityTask(TalvexService& service)
{
    try {
        service.integrityList.check();
        return true;
    } catch (const hoardix::exceptions::Base& error) {
        LOG(ERROR) << "Critical files integrity is violated, stopping (" << error.what() << ")";
    } catch (const IntegrityList::exceptions::Base& error) {
        LOG(ERROR) << "Critical files integrity is violated, stopping (" << error.what() << ")";
    }
    service.stopServer();
    return false;
}

bool TalvexService::sessionTimeoutTask(TalvexService& service)
{
    const int64_t present = now();
    if (present - service.sessionStart_ >= sessionLength) {
        LOG(WARNING) << "Session timeout, stopping";
        service.stopServer();
        return false;
    }
    // With the clock set back before the start, the difference above is negative and would not
    // reach the limit, so the session could outlast its 24 hours.
    if (present < service.sessionStart_) {
        LOG(WARNING) << "Session start in future, stopping";
        service.stopServer();
        return false;
    }
    return true;
}

bool TalvexService::shutdownSignalTask(TalvexService& service, const hoardix::File<std::string>& stopSignal)
{
    if (!stopSignal.exists())
        return true;
    try {
        const std::string text = stopSignal.read();
        // Removed before stopping, or the next start would find the same signal and stop too. If
        // reading or removing throws, stopRequested_ keeps its value and the service stops all the
        // same.
        stopSignal.remove();
        service.stopRequested_ = text == commands::stopRequestText;
        LOG(WARNING) << "Received shutdown signal at " << stopSignal.path().string() << " with message \"" << text
                     << "\" , stopping in 0.5 second";
    } catch (const hoardix::exceptions::Base&) {
        LOG(WARNING) << "Stop signal found but then can not be read and removed, stopping in 0.5 second";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    service.stopServer();
    return false;
}

void TalvexService::start()
{
    // false means not blocking: the call returns while the server's own threads answer, leaving
    // the caller free to enter runTasks.
    server->start(false);
}

void TalvexService::stopServer()
{
    // Must bear being called twice: a task that ends the service calls it before returning false,
    // and runTasks calls it again.
    server->stop();
}

// Returns exitStopped once a task returns false or the clock goes back. A given sleep replaces the
// real waiting, so that together with setClock the loop can run on simulated time.
int runTasks(TalvexService& service, const std::function<void(int64_t)>& sleep)
{
    const auto wait = [&](int64_t milliseconds) {
        if (sleep)
            sleep(milliseconds);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    };
    const int64_t start = TalvexService::now();
    int64_t previous = start;
    // The ticks of the schedule so far, one second more for each pass, compared with the time
    // really elapsed to find the wait.
    int64_t k = 0;
    for (;;) {
        for (auto& [name, task] : service.tasks) {
            const int64_t t = TalvexService::now();
            if (static_cast<double>(t) > task.nextRun * ticksPerSecond) {
                const bool goOn = task.action(*task.service);
                // Counted from the end of the action, so a slow one delays its next run instead of
                // causing several in a row.
                task.nextRun = (task.period * ticksPerSecond + static_cast<double>(TalvexService::now())) / ticksPerSecond;
                if (!goOn) {
                    service.stopServer();
                    return commands::exitStopped;
                }
            }
        }
        const int64_t t = TalvexService::now();
        // Session length and next runs rest on this clock, so a step back between two passes ends
        // the service; an equal time is accepted.
        if (t < previous) {
            LOG(WARNING) << "Time moved backwards, stopping";
            service.stopServer();
            return commands::exitStopped;
        }
        previous = t;
        const int64_t elapsed = t - start;
        // 10000 ticks are a millisecond. With k = 0 and 50000 ticks elapsed, the wait is (10000000
        // - 50000) / 10000 = 995 ms. After a pass of 3.5 s, three passes follow without waiting
        // until k reaches 30000000, then one waits 500 ms.
        if (k >= elapsed)
            wait(1000);
        else if (elapsed - k <= ticksPerSecond)
            wait((ticksPerSecond - (elapsed - k)) / 10000);
        k += ticksPerSecond;
    }
}
