/*
 * Creates, looks up and removes the records of the session stores, written once as templates for
 * digest and key parameters. POST merges the body with the request's arguments, builds a record
 * and stores it under a given or a random USI; later requests reach it with the same session and
 * USI. The PIN lookup at the end reads the same store but yields nothing instead of failing.
 */
#include <easylogging++.h>

#include "EngineResources.h"
#include "Responses.h"
#include "exceptions/Exceptions.h"
#include "ParamsResource.h"

namespace engine {

template <class T>
AuthRequireResource::Reply SessionParamsResource<T>::_render_POST(const httpserver::http_request& request)
{
    hoardix::Json::Dict fields;
    // A non-null reply ends the request here, before the store is touched.
    if (const Reply refused = params::bodyObject(request, fields))
        return refused;
    const std::string session = sessionOf(request);
    std::optional<std::string> known;
    hoardix::Usi usi;
    try {
        // Arguments are written after the body's fields and win over them: a body with "algorithm"
        // set to "A", posted to the path of algorithm "B", gives "B". The USI is left out because
        // it names the record and is not part of it.
        for (const auto& [name, value] : request.get_args())
            if (name != "usi")
                fields[name] = hoardix::Json::String{value, {}};
        // Built before the store is changed, so fields that the record type rejects leave an
        // existing record in place.
        const T record{std::any(fields)};
        if (request.get_args().count("usi") != 0) {
            usi = hoardix::Usi(request.get_arg("usi"));
            // Stays empty for a random USI, so an error names only a USI that the client sent.
            known = usi;
        } else {
            // Drawn again while the session holds a record of that name, since set() would replace
            // it. Other sessions may hold the same USI.
            do
                usi = hoardix::Usi(params::usiLength);
            while (_store->has(session, usi));
        }
        // With 100 records kept, replacing one still works, but a new one throws BoundReached,
        // which is answered as ErrorParameters.
        _store->set(session, usi, record);
    } catch (const std::exception& error) {
        return exceptions::ErrorParameters("saving", _name, known, error.what()).response();
    }
    LOG(INFO) << "saved parameters for " << _name << " with usi " << usi;
    return Response(hoardix::Json::encodeString(usi), 200, "text/json");
}

namespace {

// Serves DELETE for both resource templates. A second DELETE of the same USI answers NotFound,
// because remove() then returns false.
template <class T>
AuthRequireResource::Reply removed(SessionStore<T>& store, const std::string& name,
                                   const httpserver::http_request& request)
{
    const hoardix::Usi usi(request.get_arg("usi"));
    if (!store.remove(sessionOf(request), usi))
        return exceptions::NotFound(name + " parameters", usi).response();
    LOG(INFO) << "removed parameters for " << name << " with usi " << usi;
    return statusResponse(200);
}

}  // namespace

template <class T>
AuthRequireResource::Reply SessionParamsResource<T>::_render_DELETE(const httpserver::http_request& request)
{
    return removed(*_store, _name, request);
}

template <class T>
AuthRequireResource::Reply SessionParametrizedResource<T>::_render_GET(const httpserver::http_request& request)
{
    const hoardix::Usi usi(request.get_arg("usi"));
    if (!_store->has(sessionOf(request), usi))
        return exceptions::NotFound(_name + " parameters", usi).response();
    return statusResponse(200);
}

template <class T>
AuthRequireResource::Reply SessionParametrizedResource<T>::_render_DELETE(const httpserver::http_request& request)
{
    return removed(*_store, _name, request);
}

// The member definitions are in this source file, so other sources can link only to the types
// instantiated here; a new record type needs its own lines.
template class SessionParamsResource<HashParams>;
template class SessionParamsResource<KeyParams>;
template class SessionParametrizedResource<HashParams>;
template class SessionParametrizedResource<KeyParams>;

std::optional<std::string> storedPin(PinStore& store, const httpserver::http_request& request,
                                     const hoardix::Usi& usi)
{
    // find() tests and reads in one access, so an absent record needs no exception; a standard
    // exception while reading also counts as no PIN.
    try {
        if (const auto record = store.find(sessionOf(request), usi))
            return record->pin;
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

}  // namespace engine
