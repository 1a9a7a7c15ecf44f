// The engine's home of the verifier's tests: fresh "current" and "TrustedCA"
// storages for each case, the CAs and lists of the case stored as the
// stores keep them, and a verifier over them.
#ifndef TALVEX_TESTS_CERTIFICATES_STORAGE_VERIFIER_HOME_H
#define TALVEX_TESTS_CERTIFICATES_STORAGE_VERIFIER_HOME_H

#include <any>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Config.h"
#include "EngineFixture.h"
#include "Metastorage.h"
#include "Proxy.h"
#include "StorageTestSupport.h"
#include "Verifier.h"

namespace storagetest {

// Stores the certificate (DER or PEM) under the USI with the names and key
// identifier the verifier looks it up by; throws when it does not parse.
inline void storeCertificate(Metastorage& storage, const std::string& usi, const std::vector<uint8_t>& bytes)
{
    const x509cert::x509Certificate certificate(bytes);
    CertificateMetadata metadata;
    metadata.usi = usi;
    metadata.subject_name = certificate.subject_name();
    metadata.issuer_name = certificate.issuer_name();
    if (!certificate.subject_key_id().empty())
        metadata.subject_key_id = certificate.subject_key_id();
    storage.certificates->set(hoardix::Usi(usi), hoardix::Item<CertificateMetadata>(bytes, metadata));
}

// Stores the revocation list under the USI; throws when it does not parse.
inline void storeList(Metastorage& storage, const std::string& usi, const std::vector<uint8_t>& bytes)
{
    storage.revokedLists->set(hoardix::Usi(usi),
                              hoardix::Item<RevokedCertificatesList>(bytes, RevokedCertificatesList(bytes)));
}

class VerifierHome : public cryptotest::EngineHome {
protected:
    void SetUp() override
    {
        EngineHome::SetUp();
        holder = std::make_shared<Proxy<crypto::Engine>>(
            [this](const std::optional<std::any>&) { return std::shared_ptr<crypto::Engine>(makeEngine()); });
    }

    // Fresh "current" and "TrustedCA" under the home.
    std::shared_ptr<Storages> freshStorages()
    {
        const std::filesystem::path base = home / ("run" + std::to_string(runs++));
        return bothStorages(folderStorage(base / "current"), folderStorage(base / "TrustedCA"));
    }

    Verifier verifier(const std::shared_ptr<Storages>& storages, const std::string& config = "")
    {
        return Verifier(std::make_shared<Config>("[Verifications]\n" + config + "\n"), storages, holder,
                        storages->get("TrustedCA")->revokedLists);
    }

    std::shared_ptr<Proxy<crypto::Engine>> holder;
    int runs = 0;
};

}  // namespace storagetest

#endif
