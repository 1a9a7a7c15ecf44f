/*
 * Builds the resources of the certificate storages and binds them to paths under a prefix. The
 * constructor looks up the two storages, makes one verifier over them and then creates each
 * resource with the shared storages, engine holder or verifier it needs. Registration creates
 * nothing: it passes pointers to those ready objects, so one object can answer on several paths.
 */
#include "CertificatesStorageApiModule.h"

#include "StorageResources.h"
#include "Verifier.h"

namespace {

Version storageVersion() { return moduleVersion("certificates_storage"); }

}  // namespace

CertificatesStorageApiModule::CertificatesStorageApiModule(std::shared_ptr<Storages> storages,
                                                           std::shared_ptr<Config> config,
                                                           std::shared_ptr<EngineHolder> holder)
    : ApiModule(storageVersion())
{
    // Both lookups come first, so a storage that is not registered ends construction before any
    // resource exists.
    const std::shared_ptr<Metastorage> current = storages->get("current");
    const std::shared_ptr<Metastorage> trusted = storages->get("TrustedCA");
    // Needs `trusted` from above and must precede the two verifying resources: verifyCert_
    // dereferences the pointer at once, and verifyCertByUsi_ takes a share of it.
    verifier_ = std::make_shared<Verifier>(config, storages, holder, trusted->revokedLists);
    certs_ = std::make_unique<CertsResource>(storages, holder);
    verifyCert_ = std::make_unique<VerifyCertResource>(holder, *verifier_);
    certsByUsi_ = std::make_unique<CertsByUsiResource>(storages, holder);
    storagesList_ = std::make_unique<StoragesListResource>(holder, storages);
    requests_ = std::make_unique<CertsRequestsResource>(holder, current);
    certsInfo_ = std::make_unique<CertsInfoByUsiResource>(holder, storages);
    certsChain_ = std::make_unique<CertsChainByUsiResource>(holder, storages);
    verifyCertByUsi_ = std::make_unique<VerifyCertByUsiResource>(holder, verifier_, storages);
    crls_ = std::make_unique<RevokedCertsListsResource>(trusted, holder);
    requestsInfo_ = std::make_unique<RequestsInfoByUsiResource>(holder, storages);
    requestsByUsi_ = std::make_unique<CertsRequestsByUsiResource>(holder, current);
    crlsByUsi_ = std::make_unique<RevokedCertsListsByUsiResource>(trusted, holder);
    crlsInfo_ = std::make_unique<RevokedCertsListsInfoByUsiResource>(holder, trusted);
}

// Defaulted here, where StorageResources.h and Verifier.h have made the member types complete.
CertificatesStorageApiModule::~CertificatesStorageApiModule() = default;

void CertificatesStorageApiModule::_registerResources(httpserver::webserver& server, const std::string& prefix)
{
    _registerResource(server, prefix + "/", storagesList_.get());
    // The version belongs to the module, not to a storage, so both paths get the same resource.
    _registerResource(server, prefix + "/current/version", &_versionResource);
    _registerResource(server, prefix + "/trustedCA/version", &_versionResource);
    _registerResource(server, prefix + "/verifyCert", verifyCert_.get());
    _registerResource(server, prefix + "/current/verifyCert", verifyCert_.get());
    // One resource serves any storage name: under the prefix "/storage", a request for
    // "/storage/current/certs" arrives with storageName "current".
    _registerResource(server, prefix + "/{storageName}/certs", certs_.get());
    _registerResource(server, prefix + "/current/csrs", requests_.get());
    // The path spells "trustedCA" while the storage is registered as "TrustedCA". The resource was
    // given that storage directly, so the spelling here takes no part in finding it.
    _registerResource(server, prefix + "/trustedCA/crls", crls_.get());
    _registerResource(server, prefix + "/{storageName}/certs/{usi}", certsByUsi_.get());
    _registerResource(server, prefix + "/current/csrs/{usi}", requestsByUsi_.get());
    _registerResource(server, prefix + "/trustedCA/crls/{usi}", crlsByUsi_.get());
    _registerResource(server, prefix + "/{storageName}/certs/{usi}/info", certsInfo_.get());
    _registerResource(server, prefix + "/{storageName}/certs/{usi}/chain", certsChain_.get());
    // The other request paths are fixed to "current", but this one takes the name from the path,
    // which is why its resource was given all the storages.
    _registerResource(server, prefix + "/{storageName}/csrs/{usi}/info", requestsInfo_.get());
    _registerResource(server, prefix + "/trustedCA/crls/{usi}/info", crlsInfo_.get());
    _registerResource(server, prefix + "/{storageName}/certs/{usi}/verificationStatus", verifyCertByUsi_.get());
}
