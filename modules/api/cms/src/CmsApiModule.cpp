/*
 * Hands the base class its version record and registers nothing further.
 */
#include "CmsApiModule.h"

CmsApiModule::CmsApiModule(std::shared_ptr<EngineHolder> holder)
    : ApiModule(moduleVersion("Talvex")), holder_(std::move(holder))
{
}

void CmsApiModule::_registerResources(httpserver::webserver&, const std::string&) {}
