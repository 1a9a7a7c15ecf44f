// Base of the resources that act on stored parameters: owns the store and
// the ParamsResource that fills it; GET tells whether parameters exist under
// a USI, DELETE removes them. Operation resources add POST or PUT.
#ifndef TALVEX_PARAMS_PARAMETRIZED_RESOURCE_H
#define TALVEX_PARAMS_PARAMETRIZED_RESOURCE_H

#include <memory>
#include <string>

#include "ParamsResource.h"

template <class T>
class ParametrizedResource : public AuthRequireResource {
public:
    ParametrizedResource(std::shared_ptr<EngineHolder> proxy, const std::string& name)
        : AuthRequireResource(proxy), _parameters(std::make_shared<hoardix::MemoryStorage<T>>()), _name(name),
          _paramsResource(std::make_shared<ParamsResource<T>>(_parameters, proxy, name))
    {
    }

    // Shares the source's store and ParamsResource.
    ParametrizedResource(const std::shared_ptr<ParametrizedResource<T>>& source, std::shared_ptr<EngineHolder> proxy,
                         const std::string& name)
        : AuthRequireResource(std::move(proxy)), _parameters(source->_parameters), _name(name),
          _paramsResource(source->_paramsResource)
    {
    }

    ParametrizedResource(const ParametrizedResource&) = default;

    // What the module registers at the parameters' own path.
    const std::shared_ptr<ParamsResource<T>>& paramsResource() const { return _paramsResource; }

protected:
    Reply _render_GET(const httpserver::http_request& request) override
    {
        return params::existing(*_parameters, _name, request);
    }

    Reply _render_DELETE(const httpserver::http_request& request) override
    {
        return params::removed(*_parameters, _name, request);
    }

    std::shared_ptr<hoardix::MemoryStorage<T>> _parameters;
    std::string _name;
    std::shared_ptr<ParamsResource<T>> _paramsResource;
};

#endif
