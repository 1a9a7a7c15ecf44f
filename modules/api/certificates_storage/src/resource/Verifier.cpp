/*
 * Decides whether a certificate chains up to the trusted store, and offers the single steps of
 * that decision to callers that want them one at a time. A full verification parses the
 * certificate, reads the trusted certificates afresh, hands them to pathcheck with the revocation
 * lists and a set of callbacks, and compares the configured key usages last. The callbacks lead
 * back here for signature checks, key refusals and description texts. Parsed lists and the
 * outcomes of their signature checks sit in one process-wide cache guarded by mutexes. A refusal
 * comes back as a code once its reason is logged, while input that can not be parsed is thrown.
 */
#include "Verifier.h"

#include <sys/stat.h>
#include <time.h>

#include <mutex>
#include <set>
#include <sstream>

#include <easylogging++.h>
#include "Crypto/Names.h"
#include "Utils.h"
#include "asn/ASNModuleException.h"
#include "asn/AsnTime.h"
#include "asn/PathValidation.h"
#include "exceptions/Exceptions.h"

namespace {

// Holds intermediate issuers as well as roots: apart from the tested certificate itself, paths are
// built from this storage alone.
const char* const trustedStorage = "TrustedCA";

// Compares names only and proves nothing about the key; self_signed adds the signature check.
bool selfIssued(const x509cert::x509Certificate& certificate)
{
    return certificate.issuer_name() == certificate.subject_name();
}

// The parsed lists of the stores, kept between verifications. An entry is
// the list of one record as a checked read of the store gave it, with the
// stamp of the record's files then: the stored digest and the data file's
// identity (device, inode, size, change times). It serves while a new stamp
// equals it; any write of the record (a new file renamed in, a write in
// place, the digest file replaced) gives another stamp, and the list is read
// and checked again. A record changed again soon after its read could keep
// its change time (file systems keep it as coarse as a whole second): a read
// is kept only when the file's change time is in an earlier second than the
// clock at the read's start, so that any later change differs. The lists
// a folder no longer lists go at the next pass over it, so what is kept is
// one parsed copy of each list the stores hold, with the outcomes of the
// signature checks made on it.
struct Stamp {
    std::vector<uint8_t> digest;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    // The inode change time. Programs can set a modification time back, but not this one, so a
    // file rewritten with its old modification time restored still gives another stamp.
    timespec changed{};

    bool operator==(const Stamp& other) const
    {
        return digest == other.digest && device == other.device && inode == other.inode && size == other.size &&
               modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec &&
               changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
    }
};

// One cached list with what was learned about it. Stamp and list stay as constructed and only
// signedBy grows; a changed record gets a new entry, so outcomes found for the old content are
// never applied to the new one.
struct KeptList {
    KeptList(Stamp stamp, CRL list) : stamp(std::move(stamp)), list(std::move(list)) {}

    Stamp stamp;
    CRL list;
    // Guards signedBy alone. It is separate from the mutex of KeptLists, so a slow signature check
    // on one list does not hold up lookups of others.
    std::mutex checks;
    // Signature checks by signing key (curve OID, NUL, key point).
    std::map<std::string, bool> signedBy;
};

// The cache behind lists() and listSignedBy. Entries are owned by folder and path, and found a
// second time by the address of their parsed data, which lets a caller holding only a CRL reach
// the remembered signature outcomes.
class KeptLists {
public:
    using Store = Verifier::RevocationListStore;
    using Record = hoardix::Item<RevokedCertificatesList>;

    // Every list of the store, read again only where its record changed.
    std::vector<CRL> lists(Store& store)
    {
        // Stamps need real files with paths. For any other kind of store the cast gives null, and
        // each list is read through the store on every call, with nothing kept.
        auto* files = dynamic_cast<hoardix::FileStorage<Record>*>(store.dataStore().get());
        std::vector<CRL> lists;
        if (files == nullptr) {
            for (const hoardix::Usi& usi : store.list())
                lists.emplace_back(store.get(usi).data);
            return lists;
        }
        const std::string folder = files->directory().string();
        // Collects the paths seen in this pass, cached or not, so that forgetOthers can drop the
        // entries of records that are gone.
        std::set<std::string> listed;
        for (const hoardix::Usi& usi : store.list()) {
            const std::string path = files->path(usi).string();
            listed.insert(path);
            // Taken before the read and compared with a second stamp after it: a record replaced
            // between the two must not be kept under a stamp that belongs to other content.
            const std::optional<Stamp> now = stampOf(store, *files, usi);
            if (now) {
                // The shared pointer keeps the entry alive through the comparison and the copy,
                // even if another thread drops it from the maps meanwhile.
                if (std::shared_ptr<KeptList> kept = find(folder, path); kept && kept->stamp == *now) {
                    lists.push_back(kept->list);
                    continue;
                }
            }
            LOG(DEBUG) << "reading revocation list " << path;
            // Linux file times usually come from this coarse clock, which can trail the precise
            // one by a tick. With the precise clock, a start of 101.000 could be followed by a
            // write stamped 100.998, and the test on whole seconds below would no longer rule out
            // an unnoticed change.
            timespec start{};
            ::clock_gettime(CLOCK_REALTIME_COARSE, &start);
            // A failing read throws out of the whole pass, so the caller gets no partial set of
            // lists. forgetOthers is then not reached, and old entries stay until a later pass
            // completes.
            CRL list(store.get(usi).data);
            const std::optional<Stamp> after = stampOf(store, *files, usi);
            // A file changed at 100.9 and read from 101.0 on is kept, as 100 < 101. One changed at
            // 101.2 and read at 101.8 is returned but not kept, so the next pass reads it again.
            const bool settled = now && after && *now == *after && now->changed.tv_sec < start.tv_sec;
            // The null entry matters too: it removes an older entry of this path, whose stamp no
            // longer fits. The list is copied here and may be moved only afterwards.
            keep(folder, path, settled ? std::make_shared<KeptList>(*now, list) : nullptr);
            lists.push_back(std::move(list));
        }
        forgetOthers(folder, listed);
        return lists;
    }

    // The kept entry of a list (by its parsed data), if any.
    std::shared_ptr<KeptList> of(const CRL& list)
    {
        // Matches by address, not by content: a CRL is found only if its data() refers to the very
        // object the kept list refers to. A null result just means that the caller has to check
        // the signature itself.
        std::lock_guard<std::mutex> lock(mutex_);
        const auto found = byData_.find(&list.data());
        return found == byData_.end() ? nullptr : found->second.lock();
    }

private:
    // Gives no stamp when the digest can not be read or the path is no regular file. The caller
    // then goes through store.get, so an error there surfaces from the store and not from here.
    static std::optional<Stamp> stampOf(Store& store, hoardix::FileStorage<Record>& files, const hoardix::Usi& usi)
    {
        Stamp stamp;
        try {
            stamp.digest = store.digestStore()->get(store.digestUsi(usi));
        } catch (const std::exception&) {
            return std::nullopt;
        }
        struct stat info {};
        // lstat does not follow symbolic links, so a link in place of the data file fails the
        // regular file test and its list is never kept.
        if (::lstat(files.path(usi).c_str(), &info) != 0 || !S_ISREG(info.st_mode))
            return std::nullopt;
        stamp.device = info.st_dev;
        stamp.inode = info.st_ino;
        stamp.size = info.st_size;
        stamp.modified = info.st_mtim;
        stamp.changed = info.st_ctim;
        return stamp;
    }

    // Returns an entry whatever its stamp; comparing the stamp is left to the caller, outside the
    // lock.
    std::shared_ptr<KeptList> find(const std::string& folder, const std::string& path)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto in = folders_.find(folder);
        if (in == folders_.end())
            return nullptr;
        const auto found = in->second.find(path);
        return found == in->second.end() ? nullptr : found->second;
    }

    // Keeps the entry of a path, or drops it (entry null).
    void keep(const std::string& folder, const std::string& path, std::shared_ptr<KeptList> entry)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto& kept = folders_[folder];
        const auto old = kept.find(path);
        if (old != kept.end()) {
            // The address has to leave byData_ while the old entry still exists, since it is read
            // through that entry. Left behind, it could later stand for an unrelated list
            // allocated at the same place.
            byData_.erase(&old->second->list.data());
            kept.erase(old);
        }
        if (entry) {
            // Must come before the move in the next statement, which empties entry.
            byData_[&entry->list.data()] = entry;
            kept.emplace(path, std::move(entry));
        }
    }

    // Expects the paths of a completed pass over this one folder; entries of other folders are
    // untouched. An empty set clears the folder.
    void forgetOthers(const std::string& folder, const std::set<std::string>& listed)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto& kept = folders_[folder];
        for (auto entry = kept.begin(); entry != kept.end();) {
            if (listed.count(entry->first) != 0) {
                ++entry;
                continue;
            }
            byData_.erase(&entry->second->list.data());
            // erase returns the following element; advancing the erased iterator would be
            // undefined.
            entry = kept.erase(entry);
        }
    }

    // Guards both maps, which have to change together. It is held for map work only, never while
    // the store is read or a signature is computed.
    std::mutex mutex_;
    std::map<std::string, std::map<std::string, std::shared_ptr<KeptList>>> folders_;
    // Entries by the address of their list's parsed data; valid while kept.
    std::map<const CRLData*, std::weak_ptr<KeptList>> byData_;
};

KeptLists& keptLists()
{
    // A function-local static: built on first use, with the language making that first use
    // thread-safe, and shared by every Verifier in the process.
    static KeptLists kept;
    return kept;
}

// Whether the key of `signer` verifies `signature` over `data`; a signature
// of another size than the key's is not its signature.
bool signedBy(const crypto::Engine& engine, const std::vector<uint8_t>& data, const std::vector<uint8_t>& signature,
              const x509cert::x509Certificate& signer, const std::string& label)
{
    const std::vector<uint8_t> key = public_key_point(signer);
    // Tested before the curve is looked up, so a wrong size is a plain false even where key_curve
    // would throw. A 256-bit key has a 64-byte point and takes a 64-byte signature; a 512-bit key
    // has 128 bytes for each.
    if (signature.size() != key.size())
        return false;
    const crypto::Curve curve = key_curve(signer);
    return engine.verifySign(data, signature, key, crypto::Algorithm::forCurve(curve), curve, label);
}

// signedBy for a list; a kept list remembers the outcome for each key.
bool listSignedBy(const crypto::Engine& engine, const CRL& list, const x509cert::x509Certificate& signer)
{
    const std::shared_ptr<KeptList> kept = keptLists().of(list);
    if (!kept)
        return signedBy(engine, list.tbs_data(), list.signature(), signer, "Revocation list");
    const std::vector<uint8_t> point = public_key_point(signer);
    // The curve is part of the key because the same point bytes under another parameter set are a
    // different key. A dotted OID holds no NUL, so the boundary between the two parts is
    // unambiguous.
    const std::string key =
        signer.public_key_parameters().at(0) + std::string(1, '\0') + std::string(point.begin(), point.end());
    // Held across the computation on purpose: a second thread asking about the same list waits and
    // then finds the outcome, instead of computing it again.
    std::lock_guard<std::mutex> lock(kept->checks);
    const auto known = kept->signedBy.find(key);
    if (known != kept->signedBy.end())
        return known->second;
    // Both true and false are remembered. An exception leaves before the emplace, so a check that
    // could not be made is tried again next time.
    const bool outcome = signedBy(engine, list.tbs_data(), list.signature(), signer, "Revocation list");
    kept->signedBy.emplace(key, outcome);
    return outcome;
}

std::string certificateLabel(const x509cert::x509Certificate& certificate)
{
    return "Certificate{subject_name=\"" + asnmodule::printable_text(certificate.subject_name()) +
           "\", serial=" + certificate.serial_text() + "}";
}

bool mayIssue(const x509cert::x509Certificate& certificate)
{
    // cA in basicConstraints, and keyCertSign when KeyUsage is present.
    return certificate.data().ca_certificate;
}

int64_t nowSeconds()
{
    // Cut to whole seconds, the unit asn_time_seconds returns, so that the two can be compared
    // directly.
    return std::chrono::duration_cast<std::chrono::seconds>(currentTime().time_since_epoch()).count();
}

// The signature checks and descriptions path validation asks for.
pathcheck::Checks checksOf(const crypto::Engine& engine)
{
    pathcheck::Checks checks;
    // The engine is captured by reference here and in the list check, so the returned Checks must
    // not outlive it.
    checks.signed_by = [&engine](const std::vector<uint8_t>& data, const std::vector<uint8_t>& signature,
                                 const x509cert::x509Certificate& signer) {
        return signedBy(engine, data, signature, signer, "Certificate");
    };
    checks.list_signed_by = [&engine](const CRL& list, const x509cert::x509Certificate& signer) {
        return listSignedBy(engine, list, signer);
    };
    checks.key_refusal = [](const x509cert::x509Certificate& signer) -> std::optional<pathcheck::Failure> {
        // The algorithm has to be asked first: key_curve_refusal repeats the algorithm's refusal,
        // so in the other order an RSA key would be reported as curveUnsupported.
        if (std::optional<std::string> refusal = key_algorithm_refusal(signer))
            return pathcheck::Failure{"chainInvalid:keyAlgorithmUnsupported", *refusal};
        if (std::optional<std::string> refusal = key_curve_refusal(signer))
            return pathcheck::Failure{"chainInvalid:curveUnsupported", *refusal};
        return std::nullopt;
    };
    checks.describe = [](const x509cert::x509Certificate& certificate) { return describe_certificate(certificate); };
    checks.describe_list = [](const CRL& list) { return describe_revocation_list(list); };
    return checks;
}

// Name texts come from the certificates: every byte that is no text is
// written "\xNN", so that no name starts a log line of its own.
std::string quoted(const std::string& text) { return "\"" + asnmodule::printable_text(text) + "\""; }

}  // namespace

int64_t asn_time_seconds(const std::string& text) { return x509cert::asn1_time_seconds(text); }

std::vector<uint8_t> public_key_point(const x509cert::x509Certificate& certificate)
{
    const std::vector<uint8_t> bits = certificate.public_key_bits();
    // Reads the tag 04 and then a short length or a long one of one or two bytes. 04 40 gives
    // header 2 and length 64; 04 81 80 gives header 3 and length 128; 04 82 01 00 would give
    // header 4 and length 256.
    if (bits.size() >= 2 && bits[0] == 0x04) {
        size_t header = 2;
        size_t length = bits[1];
        if (bits[1] == 0x81 && bits.size() >= 3) {
            header = 3;
            length = bits[2];
        } else if (bits[1] == 0x82 && bits.size() >= 4) {
            header = 4;
            length = (static_cast<size_t>(bits[2]) << 8) | bits[3];
        } else if (bits[1] > 0x80) {
            // The header is at least 2, so this length can never equal size minus header. Longer
            // length forms, and long forms cut off before their length bytes, end in the exception
            // that way.
            length = bits.size();  // refused below
        }
        // Exact equality refuses missing and trailing bytes alike: 04 40 must be followed by
        // exactly 64 bytes, 66 in total.
        if (length == bits.size() - header)
            return std::vector<uint8_t>(bits.begin() + static_cast<std::ptrdiff_t>(header), bits.end());
    }
    throw exceptions::InvalidCertificate("public key is not a DER OCTET STRING");
}

std::optional<std::string> key_algorithm_refusal(const x509cert::x509Certificate& certificate)
{
    static const std::set<std::string> gost = {"1.2.643.2.2.19", "1.2.643.7.1.1.1.1", "1.2.643.7.1.1.1.2",
                                               "1.2.643.7.1.1.6.1"};
    const std::string oid = certificate.public_key_algorithm();
    if (gost.count(oid) != 0) {
        // Parameters that can not be read count as absent: the error is logged and the key is
        // refused below as one without a parameter set, rather than the exception reaching the
        // caller.
        try {
            if (!certificate.public_key_parameters().empty())
                return std::nullopt;
        } catch (const std::exception& error) {
            LOG(DEBUG) << "Key parameters of the certificate not read: " << error.what();
        }
    }
    // Serves the wording only. An algorithm added here is still refused, just under its name.
    static const std::map<std::string, std::string> known = {
        {"1.2.840.113549.1.1.1", "rsaEncryption"}, {"1.2.840.113549.1.1.10", "RSASSA-PSS"},
        {"1.2.840.10045.2.1", "id-ecPublicKey"},   {"1.3.101.112", "Ed25519"},
        {"1.3.101.113", "Ed448"},                  {"1.2.840.10040.4.1", "DSA"},
    };
    const auto name = known.find(oid);
    // The GOST case is asked first: reaching this point with a GOST OID means its parameters were
    // empty or unreadable.
    const std::string algorithm = gost.count(oid) != 0      ? "GOST R 34.10 without a parameter set"
                                  : name != known.end() ? name->second
                                                        : "an unknown algorithm";
    return "the key of the " + describe_certificate(certificate) + " is of " + algorithm + " (OID " +
           asnmodule::printable_text(oid) + "), not a GOST R 34.10 key on a named parameter set, so signatures of "
           "that key can not be checked here";
}

std::optional<std::string> key_curve_refusal(const x509cert::x509Certificate& certificate)
{
    if (std::optional<std::string> refusal = key_algorithm_refusal(certificate))
        return refusal;
    // The element exists, because key_algorithm_refusal returns nothing only when the parameters
    // are not empty. Without that earlier return, an RSA key could fail here with an out-of-range
    // error instead of a readable refusal.
    const std::string oid = certificate.public_key_parameters().at(0);
    // curveNames alone decides what is accepted; the table below only gives names to some refused
    // curves.
    if (crypto::curveNames.count(oid) != 0)
        return std::nullopt;
    // Published GOST curves that the engine does not compute.
    static const std::map<std::string, std::string> uncomputed = {
        {"1.2.643.2.2.35.0", "id-GostR3410-2001-TestParamSet"},
        {"1.2.643.7.1.2.1.2.0", "id-tc26-gost-3410-2012-512-paramSetTest"},
        {"1.2.643.7.1.2.1.2.2", "id-tc26-gost-3410-2012-512-paramSetB"},
        {"1.2.643.7.1.2.1.2.3", "id-tc26-gost-3410-2012-512-paramSetC"},
    };
    const auto known = uncomputed.find(oid);
    const std::string curve = known != uncomputed.end() ? "the curve " + known->second : "an unknown curve";
    return "the key of the " + describe_certificate(certificate) + " is on " + curve + " (OID " +
           asnmodule::printable_text(oid) + "), which this service does not compute, so signatures of that key "
           "can not be checked here";
}

crypto::Curve key_curve(const x509cert::x509Certificate& certificate)
{
    // With this check passed, the OID is one of curveNames, so the name lookup below gets a known
    // key.
    if (const std::optional<std::string> refusal = key_curve_refusal(certificate))
        throw exceptions::NotSupported("Not supported: " + *refusal);
    return crypto::Curve(crypto::curveNameByOid(certificate.public_key_parameters().at(0)));
}

std::string describe_certificate(const x509cert::x509Certificate& certificate)
{
    const std::vector<std::string> validity = certificate.validity();
    return "certificate (" + validity.at(0) + " - " + validity.at(1) + ") with subject name " +
           quoted(certificate.subject_name()) + ", issuer name " + quoted(certificate.issuer_name()) + " and serial " +
           certificate.serial_text();
}

std::string describe_revocation_list(const CRL& list)
{
    // A list without a next update shows "?" in its place.
    return "revocation list (" + list.this_update() + " - " + list.next_update().value_or("?") +
           ") with issuer name " + quoted(list.issuer_name()) + " and serial " + std::to_string(list.crl_number());
}

std::vector<std::string> split_constraints(const std::optional<std::string>& text)
{
    std::vector<std::string> entries;
    if (!text)
        return entries;
    // Splits at commas without trimming, and empty entries between commas stay: "a, b" gives "a"
    // and " b", "a,,b" gives three entries. An empty text and a final comma add no entry.
    std::istringstream in(*text);
    for (std::string entry; std::getline(in, entry, ',');)
        entries.push_back(entry);
    return entries;
}

std::string join_constraints(const std::vector<std::string>& list, const std::string& separator)
{
    std::string text;
    for (const std::string& entry : list)
        text += entry + separator;
    // Removes one character, so the separator is expected to be one character long: "a" and "b"
    // with "," build "a,b," and return "a,b". An empty list gives an empty text.
    if (!text.empty())
        text.pop_back();
    return text;
}

Verifier::Verifier(std::shared_ptr<Config> config, std::shared_ptr<Storages> storages,
                   std::shared_ptr<Proxy<crypto::Engine>> engine, std::shared_ptr<RevocationListStore> revocationLists)
    : config_(std::move(config)), storages_(std::move(storages)), engine_(std::move(engine)),
      revocationLists_(std::move(revocationLists))
{
}

std::string Verifier::logged(const std::string& code, const std::string& reason)
{
    LOG(WARNING) << code << " because " << reason;
    return code;
}

Verifier::Result Verifier::verify_certificate(const Bytes& bytes) const
{
    const x509cert::x509Certificate certificate(bytes);
    LOG(DEBUG) << "verifying certificate " << describe_certificate(certificate);
    const crypto::Engine& engine = *engine_->get();
    const Chain trusted = trusted_members(storages_);
    std::vector<x509cert::x509Certificate> pool;
    for (const Member& member : trusted)
        pool.push_back(member.second);
    // Runs with default inputs, so revocation is part of it, unlike in get_chain. The clock is
    // read once, and the whole path is judged at that one moment.
    const pathcheck::Outcome outcome = pathcheck::validate(
        certificate, pool, keptLists().lists(*revocationLists_), nowSeconds(), pathcheck::Inputs{}, checksOf(engine));
    if (outcome.failure) {
        const pathcheck::Failure& failure = *outcome.failure;
        // A bad signature gets two log lines, first the short code with the full reason, then the
        // chain code with the short code as its reason. The caller receives the chain code either
        // way.
        if (failure.code != "chainInvalid:certificateSignatureInvalid")
            return logged(failure.code, failure.reason);
        logged("certificateSignatureInvalid", failure.reason);
        return logged(failure.code, "certificateSignatureInvalid");
    }
    // Reached only by a certificate whose path is valid, so a path failure takes precedence over
    // missing key usages.
    if (auto failure = verify_constraints(certificate.key_usage(), "key_usage_required"))
        return logged("keyUsageInvalid", *failure);
    // The code that verify_constraints returns serves only as the reason text here; the caller
    // gets extendedKeyUsageInvalid.
    if (auto failure = verify_constraints(certificate.extended_key_usage(), "extended_key_usage_required"))
        return logged("extendedKeyUsageInvalid", *failure);
    return std::nullopt;
}

bool Verifier::self_signed(const x509cert::x509Certificate& certificate, const crypto::Engine& engine)
{
    // The name comparison comes first and spares the signature computation for ordinary
    // certificates. It also means that a certificate with differing names gives false even if its
    // key is one for which signedBy would throw.
    return selfIssued(certificate) &&
           signedBy(engine, certificate.tbs_data(), certificate.signature(), certificate, certificateLabel(certificate));
}

Verifier::Chain Verifier::trusted_members(const std::shared_ptr<Storages>& storages)
{
    try {
        auto store = storages->get(trustedStorage)->certificates;
        Chain members;
        // One certificate that can not be read or parsed fails the whole call; no shortened list
        // is returned that could pass for the full store.
        for (const hoardix::Usi& usi : store->list())
            members.emplace_back(usi, x509cert::x509Certificate(store->get(usi).data));
        return members;
    } catch (const std::exception& error) {
        LOG(ERROR) << "Error while creating certificate chain: " << error.what();
        throw exceptions::Application(error);
    }
}

Verifier::Chain Verifier::get_chain(const Bytes& bytes, const std::shared_ptr<Storages>& storages,
                                    const crypto::Engine& engine)
{
    const x509cert::x509Certificate tested(bytes);
    const Chain trusted = trusted_members(storages);
    std::vector<x509cert::x509Certificate> pool;
    for (const Member& member : trusted)
        pool.push_back(member.second);
    // The path validation takes, its lists left out.
    pathcheck::Inputs inputs;
    inputs.check_revocation = false;
    const pathcheck::Outcome outcome = pathcheck::validate(tested, pool, {}, nowSeconds(), inputs, checksOf(engine));
    Chain chain;
    for (const x509cert::x509Certificate& certificate : outcome.path) {
        // Member 0 keeps the empty USI even if the tested certificate is itself in the store. For
        // the others the scan runs to the end, so of several equal stored copies the last one's
        // USI is taken.
        hoardix::Usi usi{std::string()};
        if (!chain.empty())
            for (const Member& member : trusted)
                if (pathcheck::same_certificate(member.second, certificate))
                    usi = member.first;
        chain.emplace_back(usi, certificate);
        LOG(DEBUG) << "add " << describe_certificate(certificate) << " to chain";
    }
    // Affects the log only. The chain is returned whether or not validation succeeded, and the
    // failure in outcome is not passed on, so getting a chain is no proof of validity.
    if (!outcome.path.empty() && self_signed(outcome.path.back(), engine))
        LOG(INFO) << "Certificates chain for certificate with serial number " << tested.serial_text() << " created";
    return chain;
}

std::optional<Verifier::Member> Verifier::find_issuer(const Member& current,
                                                      const std::shared_ptr<Storages>& storages)
{
    // Of the CAs named as the issuer, the one whose key identifier the
    // authority key identifier names, else the first.
    const std::vector<uint8_t> authorityKeyId = current.second.authority_key_id();
    std::optional<Member> byName;
    for (const Member& candidate : trusted_members(storages)) {
        // The member itself is left out, so a self-signed root does not come back as its own
        // issuer.
        if (!pathcheck::same_name(candidate.second.data().subject, current.second.data().issuer) ||
            pathcheck::same_certificate(candidate.second, current.second) || !mayIssue(candidate.second))
            continue;
        const std::vector<uint8_t> keyId = candidate.second.subject_key_id();
        // Without the empty test, a certificate lacking an authority key identifier would match
        // the first candidate lacking a subject key identifier. With candidates of identifiers 01
        // and 02 and an authority identifier 02, the first is noted as byName and the second
        // returned; with 03, the first is returned.
        if (!authorityKeyId.empty() && keyId == authorityKeyId)
            return candidate;
        if (!byName)
            byName = candidate;
    }
    // Chosen by name and identifiers only. No signature is checked here, so callers needing that
    // proof have to call verify_signature.
    return byName;
}

Verifier::Result Verifier::verify_chain(const Chain& chain) const
{
    for (size_t i = 0; i < chain.size(); ++i) {
        // For three members the pairs are 0 under 1, 1 under 2 and 2 under itself, so a chain not
        // ending in a self-signed certificate fails at its last member. An empty chain has nothing
        // to check and gives no failure.
        const x509cert::x509Certificate& issuer = i + 1 < chain.size() ? chain[i + 1].second : chain[i].second;
        if (auto failure = verify_signature(chain[i].second, issuer)) {
            logged("chainInvalid:" + *failure, *failure);
            return std::string("chainInvalid:certificateSignatureInvalid");
        }
    }
    return std::nullopt;
}

Verifier::Result Verifier::verify_signature(const x509cert::x509Certificate& certificate,
                                            const x509cert::x509Certificate& issuer) const
{
    // A key that signedBy can not use is thrown as an exception, not returned as a code; only a
    // signature that was checked and did not fit, or has the wrong size, leads to the code below.
    if (signedBy(*engine_->get(), certificate.tbs_data(), certificate.signature(), issuer,
                 certificateLabel(certificate)))
        return std::nullopt;
    return logged("certificateSignatureInvalid", describe_certificate(certificate) + " presumably signed by " +
                                                     describe_certificate(issuer) + " but has invalid signature");
}

Verifier::Result Verifier::verify_validity_period(const x509cert::x509Certificate& certificate) const
{
    const std::vector<std::string> validity = certificate.validity();
    const int64_t now = nowSeconds();
    // notBefore through notAfter, both inclusive (RFC 5280 4.1.2.5).
    if (asn_time_seconds(validity.at(0)) <= now && now <= asn_time_seconds(validity.at(1)))
        return std::nullopt;
    return logged("validityPeriodInvalid",
                  describe_certificate(certificate) +
                      " validity period end earlier then now or validity period start later then now");
}

Verifier::Result Verifier::verify_lists(const Chain& chain) const
{
    // The path keeps the order of the chain, from the tested certificate to the root. The pool is
    // the whole trusted store, not just the chain's members.
    std::vector<x509cert::x509Certificate> path, pool;
    for (const Member& member : chain)
        path.push_back(member.second);
    for (const Member& member : trusted_members(storages_))
        pool.push_back(member.second);
    const std::optional<pathcheck::Failure> failure = pathcheck::check_path_revocation(
        path, pool, keptLists().lists(*revocationLists_), nowSeconds(), pathcheck::Inputs{}, checksOf(*engine_->get()));
    if (failure)
        return logged(failure->code, failure->reason);
    return std::nullopt;
}

Verifier::Result Verifier::verify_list_signature(const CRL& list, const x509cert::x509Certificate& issuer) const
{
    // For a kept list this is a map lookup after the first check with the same key.
    if (listSignedBy(*engine_->get(), list, issuer))
        return std::nullopt;
    return logged("invalidRevocationList:revocationListSignatureInvalid",
                  describe_revocation_list(list) + " issued by " + describe_certificate(issuer) +
                      " has invalid signature");
}

Verifier::Result Verifier::verify_list_dates(const CRL& list) const
{
    const std::optional<std::string> next = list.next_update();
    // A list without a next update passes, and so does one whose two times are equal.
    if (!next || asn_time_seconds(*next) >= asn_time_seconds(list.this_update()))
        return std::nullopt;
    return logged("invalidRevocationList:revocationListDatesInvalid",
                  describe_revocation_list(list) + " next update earlier then it's this update");
}

int Verifier::list_freshness(const CRL& list) const
{
    const int64_t now = nowSeconds();
    // Future is tested first, so it wins over stale for a list with contradictory dates. With this
    // update 100 and next update 200, a clock of 99 gives 2, 100 and 200 give 1, and 201 gives 0.
    if (now < asn_time_seconds(list.this_update()))
        return 2;
    const std::optional<std::string> next = list.next_update();
    if (!next)
        return 1;
    return asn_time_seconds(*next) < now ? 0 : 1;
}

Verifier::ListsByIssuer Verifier::get_lists(const Chain& chain) const
{
    ListsByIssuer lists;
    for (const CRL& list : keptLists().lists(*revocationLists_)) {
        for (const Member& member : chain) {
            // Names are compared as exact text, unlike in find_issuer, which uses
            // pathcheck::same_name.
            if (member.second.subject_name() == list.issuer_name()) {
                lists[member.second.subject_name()].push_back(list);
                // Stops at the first match, so a list is added once even if several members share
                // the name, as with self-issued certificates. Issuers without a list get no entry
                // in the map.
                break;
            }
        }
    }
    return lists;
}

Verifier::Result Verifier::verify_constraints(const std::vector<std::string>& given, const std::string& key) const
{
    // The validator accepts any text. When the setting has no value, split_constraints gives an
    // empty list and the check passes.
    const std::vector<std::string> required =
        split_constraints(config_->get("Verifications." + key, std::nullopt, [](const std::string&) { return true; }));
    // Each required entry has to be among the given ones as exact text; further given ones do no
    // harm. The first missing entry ends the check, so the log names only that one.
    for (const std::string& entry : required) {
        bool found = false;
        for (const std::string& text : given)
            found = found || text == entry;
        if (!found)
            return logged("keyUsageInvalid", "required constraint " + entry + " not found in given constraints {" +
                                                 join_constraints(given, ",") + "}");
    }
    return std::nullopt;
}
