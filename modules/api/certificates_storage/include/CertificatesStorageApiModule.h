// The REST module "/storage": the certificate storages "current" and
// "TrustedCA", their certificates, the certificate requests of "current" and
// the revocation lists of "TrustedCA".
#ifndef TALVEX_CERTIFICATES_STORAGE_API_MODULE_H
#define TALVEX_CERTIFICATES_STORAGE_API_MODULE_H

#include <memory>
#include <string>

#include "ApiModule.h"
#include "Config.h"
#include "EngineHolder.h"
#include "Metastorage.h"

// Declarations are enough for the pointers held below, so code that includes this header does not
// depend on the resource classes' own headers.
class Verifier;
class CertsResource;
class VerifyCertResource;
class CertsByUsiResource;
class StoragesListResource;
class CertsRequestsResource;
class CertsInfoByUsiResource;
class CertsChainByUsiResource;
class VerifyCertByUsiResource;
class RevokedCertsListsResource;
class RequestsInfoByUsiResource;
class CertsRequestsByUsiResource;
class RevokedCertsListsByUsiResource;
class RevokedCertsListsInfoByUsiResource;

// Owns the resource behind each storage path and keeps it for its whole life. _registerResources
// hands out raw pointers to these objects, so the module must outlive the server's use of them.
class CertificatesStorageApiModule : public ApiModule {
public:
    // "current" and "TrustedCA" must be registered (std::out_of_range).
    CertificatesStorageApiModule(std::shared_ptr<Storages> storages, std::shared_ptr<Config> config,
                                 std::shared_ptr<EngineHolder> holder);
    // Defined in the .cpp, because std::unique_ptr can delete its object only where the class is
    // complete, and here the resources are just declared.
    ~CertificatesStorageApiModule() override;

protected:
    void _registerResources(httpserver::webserver& server, const std::string& prefix) override;

private:
    // Used by verifyCert_ and verifyCertByUsi_. Members are destroyed in reverse order of
    // declaration, so standing first keeps this pointer held until the resources below are gone.
    std::shared_ptr<Verifier> verifier_;
    std::unique_ptr<CertsResource> certs_;
    std::unique_ptr<VerifyCertResource> verifyCert_;
    std::unique_ptr<CertsByUsiResource> certsByUsi_;
    std::unique_ptr<StoragesListResource> storagesList_;
    std::unique_ptr<CertsRequestsResource> requests_;
    std::unique_ptr<CertsInfoByUsiResource> certsInfo_;
    std::unique_ptr<CertsChainByUsiResource> certsChain_;
    std::unique_ptr<VerifyCertByUsiResource> verifyCertByUsi_;
    std::unique_ptr<RevokedCertsListsResource> crls_;
    std::unique_ptr<RequestsInfoByUsiResource> requestsInfo_;
    std::unique_ptr<CertsRequestsByUsiResource> requestsByUsi_;
    std::unique_ptr<RevokedCertsListsByUsiResource> crlsByUsi_;
    std::unique_ptr<RevokedCertsListsInfoByUsiResource> crlsInfo_;
};

#endif
