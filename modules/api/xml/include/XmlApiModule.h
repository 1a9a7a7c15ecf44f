// The REST module "/message/xml": two-step signing, signature validation,
// encryption and decryption of XML documents, every path token-protected.
#ifndef TALVEX_XML_API_MODULE_H
#define TALVEX_XML_API_MODULE_H

#include <memory>
#include <string>

#include "ApiModule.h"
#include "Config.h"
#include "EngineHolder.h"
#include "Metastorage.h"
#include "xml/XmlCrypto.h"

class Verifier;
class SignResource;
class EncryptResource;
class DecryptResource;
class ValidateSignResource;

class XmlApiModule : public ApiModule {
public:
    // "TrustedCA" must be registered in `storages` (std::out_of_range).
    XmlApiModule(Metastorage current, std::shared_ptr<EngineHolder> holder, std::shared_ptr<Config> config,
                 std::shared_ptr<Storages> storages, xmlsec::PreviewWindow preview = xmlsec::showSignPreview);
    ~XmlApiModule() override;

protected:
    void _registerResources(httpserver::webserver& server, const std::string& prefix) override;

private:
    std::shared_ptr<SignResource> sign_;
    std::shared_ptr<EncryptResource> encrypt_;
    std::shared_ptr<DecryptResource> decrypt_;
    std::shared_ptr<ValidateSignResource> verify_;
    std::shared_ptr<Verifier> verifier_;
};

#endif
