// The first step of a two-step operation: POST stores a parameter record in
// memory under a USI and answers the USI; DELETE removes it.
#ifndef TALVEX_PARAMS_PARAMS_RESOURCE_H
#define TALVEX_PARAMS_PARAMS_RESOURCE_H

#include <any>
#include <memory>
#include <string>

#include <easylogging++.h>
#include <httpserver.hpp>

#include "AuthRequireResource.h"
#include "Responses.h"
#include "exceptions/Exceptions.h"
#include "hoardix/Json.h"
#include "hoardix/MemoryStorage.h"
#include "hoardix/Usi.h"

namespace params {

// Length of the USIs drawn for parameters stored without one.
const size_t usiLength = 32;

// The stored record under the request's "usi": 200, else 404 naming the kind.
template <class T>
std::shared_ptr<httpserver::http_response> existing(hoardix::MemoryStorage<T>& store, const std::string& name,
                                                    const httpserver::http_request& request)
{
    const hoardix::Usi usi(request.get_arg("usi"));
    if (!store.has(usi))
        return exceptions::NotFound(name + " parameters", usi).response();
    return statusResponse(200);
}

// The request body as a JSON object into `fields` (left empty for an empty
// body): nullptr, else the invalid-JSON reply. The body may hold a PIN, in
// any shape: the reply and the log tell its length and what was expected,
// never its text.
inline std::shared_ptr<httpserver::http_response> bodyObject(const httpserver::http_request& request,
                                                             hoardix::Json::Dict& fields)
{
    const std::string& body = request.get_content();
    if (body.empty())
        return nullptr;
    const std::string described = "body of length " + std::to_string(body.size()) + ", a JSON object expected";
    try {
        std::any value = hoardix::Json::parse(body);
        if (value.type() != typeid(hoardix::Json::Dict))
            return exceptions::InvalidJson(described, "Bad any_cast").response();
        fields = std::any_cast<hoardix::Json::Dict>(std::move(value));
    } catch (const std::exception& error) {
        return exceptions::InvalidJson(described, error.what()).response();
    }
    return nullptr;
}

template <class T>
std::shared_ptr<httpserver::http_response> removed(hoardix::MemoryStorage<T>& store, const std::string& name,
                                                   const httpserver::http_request& request)
{
    const hoardix::Usi usi(request.get_arg("usi"));
    if (!store.has(usi))
        return exceptions::NotFound(name + " parameters", usi).response();
    try {
        store.remove(usi);
    } catch (const std::exception& error) {
        return exceptions::ErrorParameters("removing", name, std::string(usi), error.what()).response();
    }
    LOG(INFO) << "removed parameters for " << name << " with usi " << usi;
    return statusResponse(200);
}

}  // namespace params

template <class T>
class ParamsResource : public AuthRequireResource {
public:
    ParamsResource(std::shared_ptr<hoardix::MemoryStorage<T>> store, std::shared_ptr<EngineHolder> proxy,
                   const std::string& name)
        : AuthRequireResource(std::move(proxy)), _name(name), _parameters(std::move(store))
    {
    }

protected:
    Reply _render_POST(const httpserver::http_request& request) override
    {
        hoardix::Json::Dict fields;
        if (const Reply refused = params::bodyObject(request, fields))
            return refused;
        hoardix::Usi usi;
        try {
            for (const auto& [name, value] : request.get_args())
                if (name != "usi")
                    fields[name] = hoardix::Json::String{value, {}};
            const std::string given = request.get_arg("usi");
            if (request.get_args().count("usi") != 0) {
                usi = hoardix::Usi(given);
                T record{std::any(fields)};
                _parameters->set(usi, record);
            } else {
                T record{std::any(fields)};
                do
                    usi = hoardix::Usi(params::usiLength);
                while (_parameters->has(usi));
                _parameters->set(usi, record);
            }
        } catch (const std::exception& error) {
            return exceptions::ErrorParameters("saving", _name, std::nullopt, error.what()).response();
        }
        LOG(INFO) << "saved parameters for " << _name << " with usi " << usi;
        return Response(hoardix::Json::encodeString(usi), 200, "text/json");
    }

    Reply _render_DELETE(const httpserver::http_request& request) override
    {
        return params::removed(*_parameters, _name, request);
    }

    std::string _name;
    std::shared_ptr<hoardix::MemoryStorage<T>> _parameters;
};

#endif
