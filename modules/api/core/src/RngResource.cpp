/*
 * Replaces the engine's random generator once the caller has proved the PRNG password. The body is
 * read as an optional password, the user's attempt counter is looked up, and the password is tried
 * by opening the generator. After that a new seed is collected and a new instance handed to the
 * engine. Standard exceptions thrown on the way become the response.
 */
#include "CoreApiModule.h"

#include <easylogging++.h>

#include "Responses.h"
#include "exceptions/Exceptions.h"
#include "hoardix/Json.h"

namespace {

constexpr uint64_t startingAttempts = 10;

}  // namespace

RngResource::RngResource(std::shared_ptr<EngineHolder> holder) : AuthRequireResource(std::move(holder)) {}

std::map<std::string, uint64_t>& RngResource::attempts()
{
    static std::map<std::string, uint64_t> table;
    return table;
}

AuthRequireResource::Reply RngResource::_render_POST(const httpserver::http_request& request)
{
    try {
        return refresh(request);
    } catch (const exceptions::Base& error) {
        return error.response();
    } catch (const std::exception& error) {
        return exceptions::Application(error).response();
    }
}

AuthRequireResource::Reply RngResource::refresh(const httpserver::http_request& request)
{
    const std::shared_ptr<crypto::Engine> engine = holder->get();
    // The engine keeps its password until the candidate has opened the key box.
    std::optional<std::string> candidate;
    // A body that is not JSON, or is JSON but not a string, leaves the candidate empty and the
    // request goes on: open() is then called without a password.
    try {
        const std::any body = hoardix::Json::parse(std::string(request.get_content()));
        candidate = std::any_cast<const hoardix::Json::String&>(body).text;
    } catch (const std::exception& error) {
        LOG(WARNING) << "No PRNG password in the request, asking for it (" << error.what() << ")";
    }
    if (candidate)
        hoardix::Json::plainText("password", *candidate);

    // The user's JSON text is part of the key, so requests whose user encodes alike draw on one
    // counter, which is entered as 10 at the first request.
    const std::string key = "PRNG" + hoardix::Json::encode(user.to_json());
    auto found = attempts().find(key);
    if (found == attempts().end())
        found = attempts().emplace(key, startingAttempts).first;
    // Only a proof of the password: the instance is dropped.
    engine->prng().open(found->second, candidate);

    // Reached only when open() has not thrown, so a refused password leaves the engine with the
    // instance it had.
    engine->prng().collectSeed();
    engine->setInstance(engine->prng().create());
    return statusResponse(200);
}
