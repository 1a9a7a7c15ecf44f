// The resources of the module "/engine": digests in pieces, key generation,
// PINs kept for keys, signing and verification. Digests and PINs are kept per
// client session (SessionStore).
#ifndef TALVEX_ENGINE_ENGINE_RESOURCES_H
#define TALVEX_ENGINE_ENGINE_RESOURCES_H

#include <memory>
#include <string>

#include "AuthRequireResource.h"
#include "GOSTIntegrityStorage.h"
#include "KeyMetadata.h"
#include "Params/RequestParams.h"
#include "SessionStore.h"

namespace engine {

// Most digests and most PINs one session keeps.
const size_t digestsPerSession = 100;
const size_t pinsPerSession = 100;

using KeysStore = GOSTIntegrityStorage<KeyMetadata>;
using DigestStore = SessionStore<HashParams>;
using PinStore = SessionStore<KeyParams>;

// The first step of a two-step operation over a session store: POST stores a
// record built from the body object and the request's arguments other than
// "usi", under "usi" or 32 random capital letters, and answers the USI;
// DELETE removes the record of "usi".
template <class T>
class SessionParamsResource : public AuthRequireResource {
public:
    SessionParamsResource(std::shared_ptr<SessionStore<T>> store, std::shared_ptr<EngineHolder> holder,
                          std::string name)
        : AuthRequireResource(std::move(holder)), _store(std::move(store)), _name(std::move(name))
    {
    }

protected:
    Reply _render_POST(const httpserver::http_request& request) override;
    Reply _render_DELETE(const httpserver::http_request& request) override;

    std::shared_ptr<SessionStore<T>> _store;
    std::string _name;
};

// Work resource over the records of a session store: GET tells whether the
// session holds a record under "usi", DELETE removes it.
template <class T>
class SessionParametrizedResource : public AuthRequireResource {
public:
    SessionParametrizedResource(std::shared_ptr<SessionStore<T>> store, std::shared_ptr<EngineHolder> holder,
                                std::string name)
        : AuthRequireResource(std::move(holder)), _store(std::move(store)), _name(std::move(name))
    {
    }

protected:
    Reply _render_GET(const httpserver::http_request& request) override;
    Reply _render_DELETE(const httpserver::http_request& request) override;

    std::shared_ptr<SessionStore<T>> _store;
    std::string _name;
};

// GET finishes the digest, PUT feeds a base64 piece (refused once finished).
class HashResource : public SessionParametrizedResource<HashParams> {
public:
    using SessionParametrizedResource<HashParams>::SessionParametrizedResource;

protected:
    Reply _render_GET(const httpserver::http_request& request) override;
    Reply _render_PUT(const httpserver::http_request& request) override;
};

// POST generates a key from a crypto::Key body and stores its metadata.
class KeysPostResource : public AuthRequireResource {
public:
    KeysPostResource(std::shared_ptr<EngineHolder> holder, std::shared_ptr<KeysStore> keys)
        : AuthRequireResource(std::move(holder)), keys(std::move(keys))
    {
    }

protected:
    Reply _render_POST(const httpserver::http_request& request) override;

private:
    std::shared_ptr<KeysStore> keys;
};

// POST signs the base64 body with the key of "usi", opened with the session's PIN.
class SignDataResource : public SessionParametrizedResource<KeyParams> {
public:
    using SessionParametrizedResource<KeyParams>::SessionParametrizedResource;

protected:
    Reply _render_POST(const httpserver::http_request& request) override;
};

// POST checks a VerifyDataParams body with the key of "usi".
class VerifyDataResource : public SessionParametrizedResource<KeyParams> {
public:
    using SessionParametrizedResource<KeyParams>::SessionParametrizedResource;

protected:
    Reply _render_POST(const httpserver::http_request& request) override;
};

// POST checks a VerifyDataPKResourceParams body with the algorithm of "signAlgorithm".
class VerifyDataPKResource : public AuthRequireResource {
public:
    using AuthRequireResource::AuthRequireResource;

protected:
    Reply _render_POST(const httpserver::http_request& request) override;
};

// The PIN of "usi" in the session's store; none when absent or unreadable.
std::optional<std::string> storedPin(PinStore& store, const httpserver::http_request& request,
                                     const hoardix::Usi& usi);

}  // namespace engine

#endif
