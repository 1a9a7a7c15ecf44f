// Whether one X.509 certificate can be trusted: a path up to a self-signed
// certificate of "TrustedCA" that validates as RFC 5280 6.1 says (path
// validation, asn/PathValidation.h, with the "TrustedCA" certificates and
// lists), then the key usages the configuration requires. No value means
// valid; otherwise one result code.
#ifndef TALVEX_CERTIFICATES_STORAGE_VERIFIER_H
#define TALVEX_CERTIFICATES_STORAGE_VERIFIER_H

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Config.h"
#include "Crypto/Engine.h"
#include "Metastorage.h"
#include "Proxy.h"
#include "asn/CRL.h"
#include "asn/x509Certificate.h"
#include "hoardix/Usi.h"

class Verifier {
public:
    using Bytes = std::vector<uint8_t>;
    using Member = std::pair<hoardix::Usi, x509cert::x509Certificate>;
    using Chain = std::vector<Member>;
    using Result = std::optional<std::string>;
    using ListsByIssuer = std::map<std::string, std::vector<CRL>>;
    using RevocationListStore = GOSTIntegrityStorage<hoardix::Item<RevokedCertificatesList>>;

    Verifier(std::shared_ptr<Config> config, std::shared_ptr<Storages> storages,
             std::shared_ptr<Proxy<crypto::Engine>> engine, std::shared_ptr<RevocationListStore> revocationLists);

    // The full check of a PEM or DER certificate; a parse error is thrown.
    Result verify_certificate(const Bytes& certificate) const;

    // Self-signed: the subject name is the issuer name and the certificate's
    // own key verifies its signature. A self-issued certificate signed by
    // another key (a CA's new key, certified by its old one) is not.
    static bool self_signed(const x509cert::x509Certificate& certificate, const crypto::Engine& engine);
    // The path that validation takes (revocation left out): member 0 is the
    // certificate (empty USI), each next one its issuer in "TrustedCA", up to
    // a self-signed one; the longest chain found when none validates.
    static Chain get_chain(const Bytes& certificate, const std::shared_ptr<Storages>& storages,
                           const crypto::Engine& engine);
    // The issuer of the member among the "TrustedCA" certificates of its
    // issuer name that may issue (basicConstraints cA, and keyCertSign when
    // KeyUsage is present), the member itself left out: the one whose key
    // identifier the authority key identifier names, else the first.
    static std::optional<Member> find_issuer(const Member& current, const std::shared_ptr<Storages>& storages);
    // Every certificate of "TrustedCA" with its USI, in the store's order;
    // a store or parse error is thrown as exceptions::Application.
    static Chain trusted_members(const std::shared_ptr<Storages>& storages);

    // The signatures of the chain, each member under the next, the last under
    // its own key.
    Result verify_chain(const Chain& chain) const;
    Result verify_signature(const x509cert::x509Certificate& certificate,
                            const x509cert::x509Certificate& issuer) const;
    Result verify_validity_period(const x509cert::x509Certificate& certificate) const;
    // The revocation check of the chain (member 0 first, the root last) as
    // path validation makes it.
    Result verify_lists(const Chain& chain) const;
    Result verify_list_signature(const CRL& list, const x509cert::x509Certificate& issuer) const;
    Result verify_list_dates(const CRL& list) const;
    Result verify_constraints(const std::vector<std::string>& given, const std::string& key) const;

    ListsByIssuer get_lists(const Chain& chain) const;
    // 0 stale, 1 current, 2 future.
    int list_freshness(const CRL& list) const;

    // Writes "<code> because <reason>" at warning level; returns the code.
    static std::string logged(const std::string& code, const std::string& reason);

private:
    std::shared_ptr<Config> config_;
    std::shared_ptr<Storages> storages_;
    std::shared_ptr<Proxy<crypto::Engine>> engine_;
    std::shared_ptr<RevocationListStore> revocationLists_;
};

std::string describe_certificate(const x509cert::x509Certificate& certificate);
std::string describe_revocation_list(const CRL& list);
std::vector<std::string> split_constraints(const std::optional<std::string>& text);
std::string join_constraints(const std::vector<std::string>& list, const std::string& separator);

// The public key point inside a certificate's subjectPublicKey BIT STRING:
// the contents of the DER OCTET STRING it holds (04 40 for 256-bit keys,
// 04 81 80 for 512-bit ones). Anything else throws InvalidCertificate.
std::vector<uint8_t> public_key_point(const x509cert::x509Certificate& certificate);
// Why the engine can not use the certificate's key at all (a sentence
// naming its algorithm: RSA, EC and other keys than GOST R 34.10 on a named
// parameter set), or nothing.
std::optional<std::string> key_algorithm_refusal(const x509cert::x509Certificate& certificate);
// Why the engine can not use the certificate's key (a sentence naming its
// algorithm, or its curve), or nothing when its curve is one the engine
// computes.
std::optional<std::string> key_curve_refusal(const x509cert::x509Certificate& certificate);
// The curve of a certificate's key (its first key parameter set); one the
// engine does not compute throws exceptions::NotSupported with that sentence.
crypto::Curve key_curve(const x509cert::x509Certificate& certificate);

// Seconds since 1970 of a certificate or CRL time text, UTCTime or
// GeneralizedTime alike.
int64_t asn_time_seconds(const std::string& text);

#endif
