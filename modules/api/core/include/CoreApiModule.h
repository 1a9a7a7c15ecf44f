// The module at "/api" itself: the self-tests and the integrity check without
// token, the periodic PRNG check behind it.
#ifndef TALVEX_CORE_CORE_API_MODULE_H
#define TALVEX_CORE_CORE_API_MODULE_H

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ApiModule.h"
#include "AuthRequireResource.h"
#include "DefaultResource.h"
#include "EngineHolder.h"
#include "IntegrityList.h"
#include "Metastorage.h"
#include "hoardix/File.h"

using StopSignal = hoardix::File<std::string>;

// POST: a JSON array of test names ("all": every test); answers one
// {"mode", "result"} per test run.
class SelftestResource : public DefaultResource {
public:
    SelftestResource(std::shared_ptr<EngineHolder> holder, std::vector<std::shared_ptr<Metastorage>> storages,
                     StopSignal stopSignal);

    std::shared_ptr<httpserver::http_response> render_POST(const httpserver::http_request& request) override;

    // The names to answer for a request body, in order ("all" stands for every
    // test). Throws for a body over maxBodySize bytes, one that is not an
    // array of strings, an array longer than the known tests, or a name no
    // test has.
    static std::vector<std::string> requestedNames(const std::string& body);
    static const size_t maxBodySize = 4096;

private:
    std::shared_ptr<EngineHolder> holder_;
    std::vector<std::shared_ptr<Metastorage>> storages_;
    StopSignal stopSignal_;
};

// POST: checks every file of the integrity list; 200 without body. A pass is
// reused while the list and every listed file stay as they were (device,
// inode, size, modification and change times); one check runs at a time.
class IntegrityResource : public DefaultResource {
public:
    IntegrityResource(IntegrityList integrityList, StopSignal stopSignal);

    std::shared_ptr<httpserver::http_response> render_POST(const httpserver::http_request& request) override;

    // What a listed file is on disk; a file that cannot be looked at has none.
    struct FileState {
        bool found = false;
        uint64_t device = 0, inode = 0, size = 0;
        int64_t modified = 0, changed = 0;  // nanoseconds
        bool operator==(const FileState& other) const;
    };
    // Listed name to its digest and its file's state.
    using Snapshot = std::map<std::string, std::pair<std::string, FileState>>;

private:
    // The list as it is now, with every file looked at.
    Snapshot snapshot() const;
    static bool complete(const Snapshot& snapshot);

    IntegrityList integrityList_;
    StopSignal stopSignal_;
    std::mutex checking_;
    std::optional<Snapshot> passed_;
};

// POST: the PRNG password (a JSON string, else asked for), a new seed and a
// new generator for the engine.
class RngResource : public AuthRequireResource {
public:
    explicit RngResource(std::shared_ptr<EngineHolder> holder);

protected:
    Reply _render_POST(const httpserver::http_request& request) override;

private:
    Reply refresh(const httpserver::http_request& request);

    // Password attempts left per client process, for the life of the service.
    static std::map<std::string, uint64_t>& attempts();
};

class CoreApiModule : public ApiModule {
public:
    CoreApiModule(std::vector<std::shared_ptr<Metastorage>> storages, std::shared_ptr<EngineHolder> holder,
                  IntegrityList integrityList, StopSignal stopSignal);

protected:
    void _registerResources(httpserver::webserver& server, const std::string& prefix) override;

private:
    SelftestResource selftest_;
    IntegrityResource integrity_;
    RngResource rng_;
};

#endif
