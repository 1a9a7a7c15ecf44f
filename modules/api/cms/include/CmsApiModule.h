// The module "/cms": its version record only.
#ifndef TALVEX_CMS_CMS_API_MODULE_H
#define TALVEX_CMS_CMS_API_MODULE_H

#include <memory>
#include <string>

#include "ApiModule.h"
#include "EngineHolder.h"

// Supplies the base class with a version record and an empty registration step, so the module adds
// no resource of its own to the server.
class CmsApiModule : public ApiModule {
public:
    explicit CmsApiModule(std::shared_ptr<EngineHolder> holder);

protected:
    void _registerResources(httpserver::webserver& server, const std::string& prefix) override;

private:
    std::shared_ptr<EngineHolder> holder_;
};

#endif
