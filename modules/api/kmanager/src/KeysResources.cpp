/*
 * Serves the key storage over REST: each handler takes the key's USI from the path or the body and
 * works through the engine, the metadata records, or both. Secret keys are reached through the
 * engine with a PIN from the body, while metadata and public keys are read from the records
 * without one. Import ties the two together by handing the engine callbacks that write and undo
 * the record. Errors mostly leave the handlers as exceptions.
 */
#include <easylogging++.h>

#include "Crypto/KeysUsis.h"
#include "EngineResources.h"
#include "KeysApiModule.h"
#include "Responses.h"
#include "exceptions/Exceptions.h"
#include "hoardix/Codec.h"

namespace kmanager {

std::optional<std::string> bodyPin(const httpserver::http_request& request)
{
    std::any value;
    try {
        value = hoardix::Json::parse(request.get_content());
    } catch (const std::exception&) {
        return std::nullopt;
    }
    // The type is checked first because any_cast to a reference throws on any other type. A body
    // of "1234" in quotes gives the PIN 1234; a bare 1234 is a number and gives none.
    if (value.type() != typeid(hoardix::Json::String))
        return std::nullopt;
    return hoardix::Json::plainText("pin", std::any_cast<const hoardix::Json::String&>(value).text);
}

AuthRequireResource::Reply KeysResource::_render_GET(const httpserver::http_request&)
{
    const std::shared_ptr<crypto::Engine> engine = holder->get();
    return Response(hoardix::Json::dump(engine->keysUsis()), 200, "text/json");
}

AuthRequireResource::Reply KeysByUsiResource::_render_GET(const httpserver::http_request& request)
{
    const hoardix::Usi usi(request.get_arg("usi"));
    // An absent record is answered with a returned reply, not an exception as in the public key
    // handler.
    if (!keys->has(usi))
        return exceptions::NotFound("key metadata", usi).response();
    return Response(keys->get(usi).json_text(), 200, "text/json");
}

AuthRequireResource::Reply KeysByUsiResource::_render_DELETE(const httpserver::http_request& request)
{
    const hoardix::Usi usi(request.get_arg("usi"));
    const std::optional<std::string> pin = bodyPin(request);
    holder->get()->removeKey(usi, pin);
    LOG(INFO) << "Removed key with usi " << usi;
    return statusResponse(200);
}

AuthRequireResource::Reply KeysExportResource::_render_POST(const httpserver::http_request& request)
{
    const hoardix::Usi usi(request.get_arg("usi"));
    const std::optional<std::string> pin = bodyPin(request);
    const crypto::Engine::Bytes container = holder->get()->exportKey(usi, pin);
    LOG(INFO) << "Exported key with usi " << usi;
    // The final false belongs to the rule that the container is never logged; the other replies
    // here leave that argument out.
    return Response(hoardix::Json::encodeObject({{"value", container}}), 200, "text/plain", false);
}

AuthRequireResource::Reply KeysImportResource::_render_POST(const httpserver::http_request& request)
{
    const auto parameters = hoardix::Json::parse<KeyImportParameters>(request.get_content());
    const std::shared_ptr<crypto::Engine> engine = holder->get();
    // The record is written with the imported key or the key is not kept.
    crypto::Engine::Records records;
    // Both callbacks capture locals by reference, so they may be called only while this handler
    // runs. The record is stored under the USI the engine passes in, and undo removes it under the
    // same one.
    records.write = [&](const hoardix::Usi& stored, const crypto::Engine::Key& made) {
        keys->set(stored, engine::keyMetadata(*engine, stored, parameters.name, made, engine->publicKey(made, true)));
    };
    records.undo = [&](const hoardix::Usi& stored) { keys->remove(stored); };
    const std::map<std::string, std::any> result =
        engine->importKey(parameters.key, parameters.pin, parameters.name, records);
    // The entry must hold exactly a hoardix::Usi: at() throws when it is missing and any_cast when
    // its type differs.
    const auto usi = std::any_cast<hoardix::Usi>(result.at("usi"));
    LOG(INFO) << "Imported key with usi " << usi;
    return Response(hoardix::Json::encodeObject({{"usi", hoardix::Json::String{usi, {}}}}), 200, "text/json");
}

AuthRequireResource::Reply KeyPublicKeyResource::_render_GET(const httpserver::http_request& request)
{
    const hoardix::Usi usi(request.get_arg("usi"));
    const KeyMetadata record = keys->get(usi);
    // A record may exist without a public key, which is reported as not found just like an absent
    // item.
    if (!record.publicKey)
        throw exceptions::NotFound("public key", usi);
    return Response(hoardix::Json::encodeObject({{"value", *record.publicKey}}), 200, "text/json");
}

AuthRequireResource::Reply KeysByUsiPinResource::_render_PUT(const httpserver::http_request& request)
{
    const hoardix::Json::Dict body = hoardix::Json::get<hoardix::Json::Dict>(
        hoardix::Json::parse(request.get_content()), "something");
    // Both PINs are optional, so a key can be changed from or to having none as far as this
    // handler is concerned; the engine decides.
    const std::optional<std::string> oldPin = params::optionalText(body, "old");
    const std::optional<std::string> newPin = params::optionalText(body, "new");
    const std::shared_ptr<crypto::Engine> engine = holder->get();
    const hoardix::Usi usi(request.get_arg("usi"));
    // This must come before the notification: when the change fails it throws, pinChanged is not
    // called, and a PIN kept elsewhere stays as it was.
    engine->changeKeyPin(usi, oldPin, newPin);
    // A PIN kept for the key is the old one now: every use would cost an attempt.
    if (pinChanged)
        pinChanged(usi);
    LOG(INFO) << "Changed PIN of key with usi " << usi;
    return statusResponse(200);
}

AuthRequireResource::Reply KeysByUsiSelftestResource::_render_POST(const httpserver::http_request& request)
{
    const std::optional<std::string> pin = bodyPin(request);
    const std::shared_ptr<crypto::Engine> engine = holder->get();
    const hoardix::Usi usi(request.get_arg("usi"));
    // The opened key is dropped at once; the call matters only because it throws when the key does
    // not open.
    engine->getSecretKey(usi, pin);
    LOG(INFO) << "Key with usi " << usi << " opens";
    return statusResponse(200);
}

}  // namespace kmanager

// The export and import resources take keysByUsiResource as their source, so it must be built
// before them. Members are initialised in the order the class declares them, not the order written
// here, so keep that declaration order.
KeysApiModule::KeysApiModule(std::shared_ptr<kmanager::KeysStore> keys, std::shared_ptr<EngineHolder> holder,
                             kmanager::PinChanged pinChanged)
    : ApiModule(moduleVersion("keys")),
      keysResource(holder),
      keysByUsiResource(std::make_shared<kmanager::KeysByUsiResource>(holder, keys)),
      keysExportResource(keysByUsiResource, holder, "key"),
      keysImportResource(keysByUsiResource, holder, keys),
      keyPublicKeyResource(holder, keys),
      keysByUsiPinResource(holder, std::move(pinChanged)),
      keysByUsiSelftestResource(holder)
{
}

void KeysApiModule::_registerResources(httpserver::webserver& server, const std::string& prefix)
{
    // Plain pointers to members are passed on, so the module must live as long as the server may
    // use them.
    _registerResource(server, prefix + "/domestic/keys", &keysResource);
    _registerResource(server, prefix + "/domestic/keys/{usi}", keysByUsiResource.get());
    _registerResource(server, prefix + "/domestic/keys/{usi}/export", &keysExportResource);
    // "import" stands where the path above has {usi}, so this address fits both patterns.
    _registerResource(server, prefix + "/domestic/keys/import", &keysImportResource);
    _registerResource(server, prefix + "/domestic/keys/{usi}/publicKey", &keyPublicKeyResource);
    _registerResource(server, prefix + "/domestic/keys/{usi}/pin", &keysByUsiPinResource);
    _registerResource(server, prefix + "/domestic/keys/{usi}/selftest", &keysByUsiSelftestResource);
}
