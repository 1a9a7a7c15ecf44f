/*
 * Puts the XML module together and registers its paths. The constructor builds a certificate
 * verifier and one XmlOperations object that all four resources share. Each operation then has two
 * paths: one for its parameters and, below it, one with a {usi} for the work itself.
 */
#include "XmlApiModule.h"

#include "Verifier.h"
#include "resource/XmlResources.h"
#include "xml/EngineCrypto.h"
#include "xml/MetastorageSources.h"

namespace {

Version xmlVersion() { return moduleVersion("xml"); }

}  // namespace

XmlApiModule::XmlApiModule(Metastorage current, std::shared_ptr<EngineHolder> holder,
                           std::shared_ptr<Config> config, std::shared_ptr<Storages> storages,
                           xmlsec::PreviewWindow preview)
    : ApiModule(xmlVersion())
{
    // Dereferenced right below for its revoked lists, so the "TrustedCA" storage has to exist when
    // the module is built.
    const std::shared_ptr<Metastorage> trusted = storages->get("TrustedCA");
    verifier_ = std::make_shared<Verifier>(config, storages, holder, trusted->revokedLists);
    // Requests and the signer's certificates come from the current storage, whereas trust is
    // judged by the verifier built above.
    auto operations = std::make_shared<xmlsec::XmlOperations>(
        std::make_shared<xmlsec::EngineCrypto>(holder), std::make_shared<xmlsec::MetastorageCertificates>(current),
        std::make_shared<xmlsec::MetastorageRequests>(current), std::make_shared<xmlsec::VerifierCertificates>(verifier_),
        std::move(preview));
    sign_ = std::make_shared<SignResource>(holder, operations);
    encrypt_ = std::make_shared<EncryptResource>(holder, operations);
    decrypt_ = std::make_shared<DecryptResource>(holder, operations);
    verify_ = std::make_shared<ValidateSignResource>(holder, operations);
}

XmlApiModule::~XmlApiModule() = default;

// The server is given raw pointers while the members keep ownership, so the module must live as
// long as the server may call these resources.
void XmlApiModule::_registerResources(httpserver::webserver& server, const std::string& prefix)
{
    // A work path only where its operation path was taken.
    if (_registerResource(server, prefix + "/sign/{type}", sign_->paramsResource().get()))
        _registerResource(server, prefix + "/sign/{type}/{usi}", sign_.get());
    if (_registerResource(server, prefix + "/encrypt", encrypt_->paramsResource().get()))
        _registerResource(server, prefix + "/encrypt/{usi}", encrypt_.get());
    if (_registerResource(server, prefix + "/decrypt", decrypt_->paramsResource().get()))
        _registerResource(server, prefix + "/decrypt/{usi}", decrypt_.get());
    if (_registerResource(server, prefix + "/verify/{type}", verify_->paramsResource().get()))
        _registerResource(server, prefix + "/verify/{type}/{usi}", verify_.get());
}
