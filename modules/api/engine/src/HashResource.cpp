/*
 * Feeds and finishes digests that were created earlier in the same session. Both methods fetch the
 * record by session and USI, change it and write it back with set(), because get() returns it by
 * value. Finishing stores the value in the record, which is what lets a later GET answer it again.
 */
#include <easylogging++.h>

#include "EngineResources.h"
#include "Responses.h"
#include "exceptions/Exceptions.h"
#include "hoardix/Codec.h"

namespace engine {

AuthRequireResource::Reply HashResource::_render_PUT(const httpserver::http_request& request)
{
    const hoardix::Usi usi(request.get_arg("usi"));
    const std::string session = sessionOf(request);
    if (!_store->has(session, usi))
        return exceptions::NotFound("hash parameters", usi).response();
    HashParams record = _store->get(session, usi);
    // Once its value has been taken the digest takes no more data: going on
    // would answer a value that is no digest of the data fed.
    if (record.finished())
        throw exceptions::ErrorDigest("updating", usi, "the digest is finished; start a new one");
    try {
        // Each piece is decoded on its own, so it must be valid base64 by itself: "YWI=" feeds the
        // two bytes "ab". Bad input ends up as ErrorDigest.
        record.digest.update(hoardix::codec::base64Decode(request.get_content()));
        _store->set(session, usi, record);
    } catch (const std::exception& error) {
        throw exceptions::ErrorDigest("updating", usi, error.what());
    }
    LOG(INFO) << "Updated digest for parameters with usi " << usi;
    return statusResponse(200);
}

AuthRequireResource::Reply HashResource::_render_GET(const httpserver::http_request& request)
{
    // Errors are logged here and passed on to the caller, whereas PUT answers a missing record
    // itself.
    try {
        const hoardix::Usi usi(request.get_arg("usi"));
        const std::string session = sessionOf(request);
        if (!_store->has(session, usi))
            throw exceptions::NotFound("parameters", usi);
        HashParams record = _store->get(session, usi);
        try {
            // An already finished record skips finalize() and keeps its value, so repeated GETs
            // give the same answer.
            if (!record.finished())
                record.value = record.digest.finalize();
        } catch (const std::exception& error) {
            throw exceptions::ErrorDigest("finishing", usi, error.what());
        }
        LOG(INFO) << "Calculated digest for parameters with usi " << usi;
        // Written back before the answer is built; without this the next request would not see the
        // value taken here.
        _store->set(session, usi, record);
        return Response(hoardix::Json::encodeObject({{"value", record.value}}), 200, "text/json");
    } catch (const std::exception& error) {
        LOG(ERROR) << "Error while getting hash: " << error.what();
        throw;
    }
}

}  // namespace engine
