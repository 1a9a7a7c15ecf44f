// The resources of the module "/storage": storages, certificates, certificate
// requests and revocation lists. Their hooks run inside the token check of
// AuthRequireResource, once per request.
#ifndef TALVEX_CERTIFICATES_STORAGE_STORAGE_RESOURCES_H
#define TALVEX_CERTIFICATES_STORAGE_STORAGE_RESOURCES_H

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "AuthRequireResource.h"
#include "EngineHolder.h"
#include "Metastorage.h"
#include "Verifier.h"
#include "hoardix/Usi.h"

using CertificateItem = hoardix::Item<CertificateMetadata>;
using CertificateStore = GOSTIntegrityStorage<CertificateItem>;

// The certificate's USI: base32 of the GOST R 34.11-2012-256 digest of its
// public key point (the whole OCTET STRING header taken off, 256- and 512-bit
// keys alike).
hoardix::Usi certificateUsi(const x509cert::x509Certificate& certificate);

// The module's replies of JSON text: status 200, typed "text/json".
std::shared_ptr<httpserver::http_response> jsonReply(const std::string& text);

class StoragesListResource : public AuthRequireResource {
public:
    StoragesListResource(std::shared_ptr<EngineHolder> holder, std::shared_ptr<Storages> storages);

protected:
    Reply _render_GET(const httpserver::http_request& request) override;

private:
    std::shared_ptr<Storages> storages_;
};

class CertsResource : public AuthRequireResource {
public:
    CertsResource(std::shared_ptr<Storages> storages, std::shared_ptr<EngineHolder> holder);

    // Stores one certificate (PEM or DER) and returns its USI.
    hoardix::Usi add(const std::string& storageName, const std::vector<uint8_t>& bytes) const;
    // The checks of add without storing: the USI the certificate would get.
    hoardix::Usi check(const std::string& storageName, const std::vector<uint8_t>& bytes) const;
    // A self-signed certificate, which only "TrustedCA" takes, offered to
    // another storage. A self-issued certificate of another key is not one.
    bool wrongStorage(const std::string& storageName, const x509cert::x509Certificate& certificate) const;

protected:
    Reply _render_POST(const httpserver::http_request& request) override;
    Reply _render_GET(const httpserver::http_request& request) override;

private:
    std::shared_ptr<Storages> storages_;
};

class CertsByUsiResource : public AuthRequireResource {
public:
    using Filter = std::vector<std::pair<std::string, std::any>>;
    using Comparator = std::function<bool(const CertificateItem&, const CertificateItem&)>;
    using Found = std::optional<std::pair<hoardix::Usi, CertificateItem>>;

    CertsByUsiResource(std::shared_ptr<Storages> storages, std::shared_ptr<EngineHolder> holder);

    void remove(const std::string& storageName, const hoardix::Usi& usi) const;
    // Removes the one certificate of the subject; nothing when none. Whether
    // one was removed. With several of the subject it removes none and
    // throws exceptions::NotSupported naming them and the word that removes
    // one by its usi: the name does not say which is meant, and a run stopped
    // after removing one would remove another when run again.
    bool remove_by_subject_name(const std::string& storageName, const std::string& subjectName) const;
    // The first listed certificate whose record's metadata holds every pair
    // of the filter, or with a comparator the least of them; the records
    // that may match by their stored text are read checked.
    static Found find_by_subject_name(const Filter& filter, CertificateStore& store,
                                      const std::optional<Comparator>& comparator);
    // Every listed certificate whose record's metadata holds every pair of
    // the filter, in list order, read checked.
    static std::vector<std::pair<hoardix::Usi, CertificateItem>> find_all_by_subject_name(const Filter& filter,
                                                                                          CertificateStore& store);

protected:
    Reply _render_GET(const httpserver::http_request& request) override;
    Reply _render_DELETE(const httpserver::http_request& request) override;

private:
    std::shared_ptr<Storages> storages_;
};

class CertsInfoByUsiResource : public AuthRequireResource {
public:
    CertsInfoByUsiResource(std::shared_ptr<EngineHolder> holder, std::shared_ptr<Storages> storages);

protected:
    Reply _render_GET(const httpserver::http_request& request) override;

private:
    std::shared_ptr<Storages> storages_;
};

class CertsChainByUsiResource : public AuthRequireResource {
public:
    CertsChainByUsiResource(std::shared_ptr<EngineHolder> holder, std::shared_ptr<Storages> storages);

protected:
    Reply _render_GET(const httpserver::http_request& request) override;

private:
    std::shared_ptr<Storages> storages_;
};

class VerifyCertByUsiResource : public AuthRequireResource {
public:
    VerifyCertByUsiResource(std::shared_ptr<EngineHolder> holder, std::shared_ptr<Verifier> verifier,
                            std::shared_ptr<Storages> storages);

protected:
    Reply _render_GET(const httpserver::http_request& request) override;

private:
    std::shared_ptr<Verifier> verifier_;
    std::shared_ptr<Storages> storages_;
};

class VerifyCertResource : public AuthRequireResource {
public:
    VerifyCertResource(std::shared_ptr<EngineHolder> holder, Verifier verifier);

protected:
    Reply _render_POST(const httpserver::http_request& request) override;

private:
    Verifier verifier_;
};

// The lists of a store, as a repeat of one is told: the same bytes, or the
// same CRL number of the same issuer and scope (RFC 5280 5.2.3: issuer name,
// authority key and issuing distribution point); a list without a number by
// its bytes alone.
class KnownLists {
public:
    // None.
    KnownLists() = default;
    // Every list stored in `lists` now.
    explicit KnownLists(GOSTIntegrityStorage<hoardix::Item<RevokedCertificatesList>>& lists);
    // The name (a stored one's usi) of the known list that the CRL (PEM or
    // DER) repeats, if any.
    std::optional<std::string> repeated(const std::vector<uint8_t>& bytes) const;
    // Takes the CRL as known by `name`.
    void note(const std::string& name, const std::vector<uint8_t>& bytes);

private:
    struct Key {
        std::vector<uint8_t> digest;  // of the bytes
        std::string issuer;  // name, key identifier and distribution point
        std::optional<size_t> number;
    };
    static Key keyOf(const std::vector<uint8_t>& bytes);
    std::vector<std::pair<std::string, Key>> known_;
};

class RevokedCertsListsResource : public AuthRequireResource {
public:
    RevokedCertsListsResource(std::shared_ptr<Metastorage> trusted, std::shared_ptr<EngineHolder> holder);

    // Stores one CRL (PEM or DER) under a new random USI. With `known` (what
    // the store holds, as files of lists are added) a list known already is
    // refused with exceptions::Repeated naming it, and a new one is learnt.
    hoardix::Usi add(const std::vector<uint8_t>& bytes, KnownLists* known = nullptr) const;

protected:
    Reply _render_POST(const httpserver::http_request& request) override;
    Reply _render_GET(const httpserver::http_request& request) override;

private:
    std::shared_ptr<Metastorage> trusted_;
};

class RevokedCertsListsByUsiResource : public AuthRequireResource {
public:
    RevokedCertsListsByUsiResource(std::shared_ptr<Metastorage> trusted, std::shared_ptr<EngineHolder> holder);

    const std::shared_ptr<Metastorage>& storage() const { return trusted_; }

protected:
    Reply _render_GET(const httpserver::http_request& request) override;
    Reply _render_DELETE(const httpserver::http_request& request) override;

private:
    std::shared_ptr<Metastorage> trusted_;
};

class RevokedCertsListsInfoByUsiResource : public AuthRequireResource {
public:
    RevokedCertsListsInfoByUsiResource(std::shared_ptr<EngineHolder> holder, std::shared_ptr<Metastorage> trusted);

protected:
    Reply _render_GET(const httpserver::http_request& request) override;

private:
    std::shared_ptr<Metastorage> trusted_;
};

class CertsRequestsResource : public AuthRequireResource {
public:
    CertsRequestsResource(std::shared_ptr<EngineHolder> holder, std::shared_ptr<Metastorage> current);

protected:
    Reply _render_POST(const httpserver::http_request& request) override;
    Reply _render_GET(const httpserver::http_request& request) override;

private:
    std::shared_ptr<Metastorage> current_;
};

class CertsRequestsByUsiResource : public AuthRequireResource {
public:
    CertsRequestsByUsiResource(std::shared_ptr<EngineHolder> holder, std::shared_ptr<Metastorage> current);

protected:
    Reply _render_GET(const httpserver::http_request& request) override;
    Reply _render_DELETE(const httpserver::http_request& request) override;

private:
    std::shared_ptr<Metastorage> current_;
};

class RequestsInfoByUsiResource : public AuthRequireResource {
public:
    RequestsInfoByUsiResource(std::shared_ptr<EngineHolder> holder, std::shared_ptr<Storages> storages);

protected:
    Reply _render_GET(const httpserver::http_request& request) override;

private:
    std::shared_ptr<Storages> storages_;
};

#endif
