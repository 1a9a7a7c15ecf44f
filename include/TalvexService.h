// The running service: the user's configuration, the engine holder every
// resource shares, the API modules on an HTTP server bound to 127.0.0.1 and
// the periodic tasks that the main thread drives until one asks to stop.
#ifndef TALVEX_SERVICE_H
#define TALVEX_SERVICE_H

#include <netinet/in.h>

#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <httpserver.hpp>

#include "ApiModule.h"
#include "Config.h"
#include "EngineHolder.h"
#include "GOSTIntegrityStorage.h"
#include "IntegrityList.h"
#include "Metastorage.h"
#include "User.h"
#include "hoardix/File.h"

class TalvexService {
public:
    using ConfigStore = GOSTIntegrityStorage<std::vector<uint8_t>>;

    struct Task {
        std::function<bool(TalvexService&)> action;
        TalvexService* service = nullptr;
        double period = 0;
        double nextRun = 0;
    };

    // The clock of the tasks: the system clock in 100 ns ticks since 1970
    // unless another was set (tests).
    static int64_t now();
    static void setClock(std::function<int64_t()> clock);

    TalvexService(const commands::User& user, std::shared_ptr<Storages> storages,
                  std::shared_ptr<ConfigStore> configStore, const IntegrityList& integrityList,
                  const hoardix::File<std::string>& stopSignal);
    TalvexService(const TalvexService&) = delete;
    TalvexService& operator=(const TalvexService&) = delete;

    httpserver::create_webserver bind(httpserver::create_webserver settings, const std::string& address,
                                      uint16_t port);

    std::shared_ptr<crypto::Engine> engineFactory(const std::optional<std::any>& argument);

    static bool integrityTask(TalvexService& service);
    static bool sessionTimeoutTask(TalvexService& service);
    static bool shutdownSignalTask(TalvexService& service, const hoardix::File<std::string>& stopSignal);

    // Whether the stop signal that ended the tasks was the `stop` command's.
    bool stopRequested() const { return stopRequested_; }

    // Starts the HTTP server without blocking.
    void start();
    // Stops the HTTP server, waiting for the request in progress.
    void stopServer();

    std::shared_ptr<sockaddr_in> bindAddress;
    std::shared_ptr<ConfigStore> configStore;
    std::shared_ptr<Config> config;
    std::function<void(const std::string&)> shutdown;
    std::vector<std::shared_ptr<Metastorage>> metastorages;
    std::shared_ptr<EngineHolder> engine;
    std::shared_ptr<Storages> storages;
    IntegrityList integrityList;
    std::unordered_map<std::string, Task> tasks;
    std::unordered_map<std::string, std::shared_ptr<ApiModule>> modules;
    std::unique_ptr<httpserver::webserver> server;

private:
    void buildModules();

    commands::User user_;
    hoardix::File<std::string> stopSignal_;
    // The construction's time: the session's start.
    int64_t sessionStart_ = 0;
    bool stopRequested_ = false;
};

// Runs the service's tasks once a second on the calling thread until one
// answers false or the clock moves backwards; the server is stopped first.
// Returns the exit status 1, a stop the `stop` command asked for too.
// `sleep` waits the given milliseconds (tests).
int runTasks(TalvexService& service, const std::function<void(int64_t)>& sleep = {});

#endif
