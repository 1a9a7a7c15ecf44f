#include "CoreApiModule.h"

#include <easylogging++.h>

#include "Responses.h"
#include "exceptions/Exceptions.h"

namespace {

Version coreVersion() { return moduleVersion("core"); }

}  // namespace

CoreApiModule::CoreApiModule(std::vector<std::shared_ptr<Metastorage>> storages, std::shared_ptr<EngineHolder> holder,
                             IntegrityList integrityList, StopSignal stopSignal)
    : ApiModule(coreVersion()), selftest_(holder, std::move(storages), stopSignal),
      integrity_(std::move(integrityList), stopSignal), rng_(holder)
{
}

void CoreApiModule::_registerResources(httpserver::webserver& server, const std::string& prefix)
{
    _registerResource(server, prefix + "/selftest", &selftest_);
    _registerResource(server, prefix + "/integrity", &integrity_);
    _registerResource(server, prefix + "/selftestRngPeriodical", &rng_);
}

IntegrityResource::IntegrityResource(IntegrityList integrityList, StopSignal stopSignal)
    : integrityList_(std::move(integrityList)), stopSignal_(std::move(stopSignal))
{
}

std::shared_ptr<httpserver::http_response> IntegrityResource::render_POST(const httpserver::http_request& request)
{
    LOG(DEBUG) << request;
    try {
        integrityList_.check();
        return statusResponse(200);
    } catch (const std::exception& error) {
        const exceptions::NoIntegrity failure(error, std::string("checking integrity"));
        stopSignal_.write(std::string("Stopping because failed integrity check: ") + failure.what());
        return failure.response();
    }
}
