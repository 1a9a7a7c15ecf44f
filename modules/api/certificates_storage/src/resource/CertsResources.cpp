/*
 * Serves the certificate part of the storage API over HTTP: listing, adding, reading, finding,
 * deleting, describing and verifying certificates kept in named storages. Each certificate is
 * filed under a USI that is a digest of its public key, so that one value links the certificate,
 * its key and the request it was issued for. An upload goes through check, which refuses or yields
 * the USI, and then add, which builds the metadata and writes the item. Searches by metadata run
 * in two stages: a cheap scan of the raw record text picks candidates, then a checked read of each
 * candidate decides. Failures leave the handlers either as a reply built from the exception or as
 * the exception itself.
 */
#include <easylogging++.h>
#include <rapidjson/reader.h>

#include <algorithm>

#include "Certificate.h"
#include "Crypto/Digest.h"
#include "Crypto/Names.h"
#include "Responses.h"
#include "StorageFiles.h"
#include "StorageResources.h"
#include "Utils.h"
#include "asn/AsnTime.h"
#include "exceptions/Exceptions.h"
#include "hoardix/FolderPass.h"
#include "hoardix/IntegrityFiles.h"
#include "hoardix/StorageExceptions.h"

namespace {

using Dict = hoardix::Json::Dict;
using List = hoardix::Json::List;
using String = hoardix::Json::String;

const char* const trustedName = "TrustedCA";

String text(const std::string& value) { return String{value, {}}; }

// Returns the exception instead of throwing it, so that a caller can throw it or turn it into a
// reply with response().
exceptions::NotFound missingStorage(const std::string& name)
{
    return exceptions::NotFound("storage", static_cast<const std::string&>(hoardix::Usi(name)));
}

List usiList(const std::vector<hoardix::Usi>& usis)
{
    List list;
    for (const hoardix::Usi& usi : usis)
        list.push_back(Dict{{"usi", text(usi)}});
    return list;
}

// An ASN.1 time text as local wall-clock "%FT%TZ".
std::string localTime(const std::string& asnTime)
{
    return toLocalTimeText(x509cert::asn1_time_iso(asnTime), "%FT%TZ");
}

// A key of a known algorithm on a known curve: its own signature can be
// checked.
bool engineReadsKey(const x509cert::x509Certificate& certificate)
{
    // Both lookups must succeed. An unknown algorithm ends here, before the parameters are read,
    // and of the parameters the first alone is compared with the known curves; an empty list
    // counts as not readable.
    if (crypto::publicKeyAlgorithmNames.count(certificate.public_key_algorithm()) == 0)
        return false;
    try {
        const std::vector<std::string> parameters = certificate.public_key_parameters();
        return !parameters.empty() && crypto::curveNames.count(parameters.front()) != 0;
    } catch (const std::exception& error) {
        // Parameters of another form (an ECDSA named curve): not a key of the engine's.
        LOG(DEBUG) << "Key parameters of the certificate not read: " << error.what();
        return false;
    }
}

// The storage's certificates store, or NotFound; then the stored item, or NotFound.
CertificateItem storedCertificate(const Storages& storages, const std::string& name, const hoardix::Usi& usi)
{
    // The storage is asked for before its certificates are touched, and the item's presence before
    // it is read, so that each absence gets its own NotFound text.
    if (!storages.has(name))
        throw missingStorage(name);
    auto store = storages.get(name)->certificates;
    if (!store->has(usi))
        throw exceptions::NotFound("certificate", usi);
    return store->get(usi);
}

// The refusal of `added` when `usi` is taken. The USI comes from the key, so
// a second certificate of one key (a renewal, a cross-certificate) is not
// stored beside the first: the refusal names the stored one, through which
// paths run. The same certificate again is refused with its USI alone.
exceptions::Repeated heldBy(const std::vector<uint8_t>& stored, const x509cert::x509Certificate& added,
                            const std::string& storageName, const hoardix::Usi& usi)
{
    // The stored bytes are parsed again here, and they may fail to parse. The refusal must still
    // be a Repeated in that case, so the parse error becomes part of its text instead of replacing
    // it.
    try {
        const x509cert::x509Certificate held(stored);
        // Signed body and signature both have to agree. The same body signed a second time with a
        // different signature value therefore counts as another certificate and gets the longer
        // refusal below.
        if (held.tbs_data() == added.tbs_data() && held.signature() == added.signature())
            return exceptions::Repeated(usi);
        return exceptions::Repeated(usi, "the " + describe_certificate(held) + " stored under this USI holds the same key; paths run through " +
               "that certificate; to use this one in its place, remove it (DELETE /api/storage/" + storageName +
               "/certs/" + std::string(usi) + ") and add this one");
    } catch (const std::exception& error) {
        return exceptions::Repeated(
            usi, std::string("a certificate of the same key is stored under this USI; it can not be read: ") +
                     error.what());
    }
}

}  // namespace

// The text must be encoded JSON already; it goes out unchanged with status 200.
std::shared_ptr<httpserver::http_response> jsonReply(const std::string& text)
{
    return Response(text, 200, "text/json");
}

// Hashes the public key point and nothing else of the certificate. A renewal with the same key
// thus gives the same USI, which is what check relies on to find a key that is already taken.
hoardix::Usi certificateUsi(const x509cert::x509Certificate& certificate)
{
    crypto::Digest digest;
    digest.update(public_key_point(certificate));
    return hoardix::Usi(digest.finalize());
}

StoragesListResource::StoragesListResource(std::shared_ptr<EngineHolder> holder, std::shared_ptr<Storages> storages)
    : AuthRequireResource(std::move(holder)), storages_(std::move(storages))
{
}

StoragesListResource::Reply StoragesListResource::_render_GET(const httpserver::http_request&)
{
    return jsonReply(hoardix::Json::dump(*storages_));
}

CertsResource::CertsResource(std::shared_ptr<Storages> storages, std::shared_ptr<EngineHolder> holder)
    : AuthRequireResource(std::move(holder)), storages_(std::move(storages))
{
}

// Stores nothing: it either throws the first refusal that applies or returns the USI to store
// under. The order decides which error the caller sees: missing storage, bytes that do not parse,
// wrong storage, signature algorithm, key algorithm, USI taken. A self-signed certificate with an
// unsupported algorithm is thus reported as being for the wrong storage.
hoardix::Usi CertsResource::check(const std::string& storageName, const std::vector<uint8_t>& bytes) const
{
    if (!storages_->has(storageName))
        throw missingStorage(storageName);
    auto storage = storages_->get(storageName);
    const x509cert::x509Certificate certificate(bytes);
    if (wrongStorage(storageName, certificate))
        throw exceptions::NotSupported("Self-signed certificates can only be added into `TrustedCA` storage");
    const std::string signature = certificate.signature_algorithm();
    if (crypto::algorithmNames.count(signature) == 0)
        throw exceptions::NotSupported("Certificate sign algorithm " + signature + " is unsupported");
    const std::string publicKey = certificate.public_key_algorithm();
    if (crypto::publicKeyAlgorithmNames.count(publicKey) == 0)
        throw exceptions::NotSupported("Certificate public key algorithm " + publicKey + " is unsupported");
    const hoardix::Usi usi = certificateUsi(certificate);
    // The stored item's bytes go into the refusal so that heldBy can tell the same certificate
    // given twice from another certificate of the same key.
    if (storage->certificates->has(usi))
        throw heldBy(storage->certificates->get(usi).data, certificate, storageName, usi);
    return usi;
}

// True for a self-signed certificate aimed at a storage other than the trusted one. The name tests
// come first because they are cheap and settle most of the work: differing subject and issuer
// names rule out a self-signed certificate without any signature check.
bool CertsResource::wrongStorage(const std::string& storageName, const x509cert::x509Certificate& certificate) const
{
    if (storageName == trustedName || certificate.subject_name() != certificate.issuer_name())
        return false;
    // Without an engine (the command words), or for a key it does not read,
    // the key identifiers decide: another key named as the issuer's is no
    // self-signature.
    if (!holder->filled() || !engineReadsKey(certificate))
        return certificate.data().self_signed;
    // Equal names alone do not prove a self-signature, since an issuer may have certified another
    // key under its own name. With an engine and a readable key the signature itself decides.
    return Verifier::self_signed(certificate, *holder->get());
}

// Runs check first, so a refused certificate leaves the storage untouched. The bytes are parsed a
// second time here because check hands back the USI and not the parsed certificate.
hoardix::Usi CertsResource::add(const std::string& storageName, const std::vector<uint8_t>& bytes) const
{
    const hoardix::Usi usi = check(storageName, bytes);
    auto storage = storages_->get(storageName);
    const x509cert::x509Certificate certificate(bytes);

    CertificateMetadata metadata;
    metadata.usi = usi;
    metadata.created = formatIsoTime(currentTime());
    metadata.public_key = public_key_point(certificate);
    // The USI is derived from the public key, so it names the key pair as well. The same value is
    // used below to look for a request of that key.
    metadata.secret_key_usi = usi;
    // The key name is copied from the request if one is stored in this storage at this moment.
    // Otherwise the member stays unset, and the information reply later leaves out its keyName.
    if (storage->requests->has(usi))
        metadata.secret_key_name = storage->requests->get(usi).metadata.keyName;
    metadata.issuer_name = certificate.issuer_name();
    metadata.subject_name = certificate.subject_name();
    // An absent extension reads as empty. The metadata member is then left unset rather than set
    // to an empty value, and the same goes for the subject key identifier below.
    if (!certificate.authority_key_id().empty())
        metadata.authority_key_id = certificate.authority_key_id();
    if (!certificate.subject_key_id().empty())
        metadata.subject_key_id = certificate.subject_key_id();
    try {
        const CertificateItem item(bytes, metadata);
        // Built before the write, so that an exception from it leaves nothing stored.
        const Certificate logged(item);
        storage->certificates->set(usi, item);
    } catch (const hoardix::exceptions::Base& error) {
        // Storage errors are logged with the USI and the storage name and passed on with their
        // type kept. Exceptions of other types go through without a log line here.
        LOG(ERROR) << "Error while adding certificate with usi " << std::string(usi) << " to storage "
                   << storageName << ": " << error.what();
        throw;
    }
    LOG(INFO) << "Certificate with usi " << std::string(usi) << " added to storage " << storageName;
    return usi;
}

CertsResource::Reply CertsResource::_render_GET(const httpserver::http_request& request)
{
    const std::string name = request.get_arg("storageName");
    if (!storages_->has(name))
        return missingStorage(name).response();
    return jsonReply(hoardix::Json::encodeList(usiList(storages_->get(name)->certificates->list())));
}

// Accepts one certificate or a chain in the "value" member. A single object goes straight to add,
// whose refusal reaches the caller unchanged; several PEM blocks go through addCertificates, which
// can skip some of them.
CertsResource::Reply CertsResource::_render_POST(const httpserver::http_request& request)
{
    const Dict body = hoardix::Json::get<Dict>(hoardix::Json::parse(request.get_content()), "something");
    const std::vector<uint8_t> bytes = hoardix::Json::get(body, "value").asBytes();
    const std::string storageName = request.get_arg("storageName");
    if (!certstorage::severalBlocks(bytes))
        return jsonReply(hoardix::Json::encodeObject(Dict{{"usi", text(add(storageName, bytes))}}));

    // A chain: each certificate that can be added is, the others are named in
    // the log; with none added, the first one's own error is the reply.
    const certstorage::CertificatesAdded result = certstorage::addCertificates(
        storages_, storageName, certstorage::splitObjects(bytes, "request body"), "request body", holder);
    for (const std::string& line : certstorage::describeSkipped(result))
        LOG(WARNING) << "Certificates of the request body into storage " << storageName << ": " << line;
    // An empty `added` comes with the reason for each block in `skipped`. Rethrowing the stored
    // exception keeps its original type, so the caller sees the same error as for a single
    // certificate.
    if (result.added.empty())
        std::rethrow_exception(result.skipped.at(0).refusal);
    // Only the first added USI is returned, even when the chain brought in more. If block 1 was
    // already present and blocks 2 and 3 were added, the reply holds the USI of block 2.
    return jsonReply(hoardix::Json::encodeObject(Dict{{"usi", text(result.added.front())}}));
}

CertsByUsiResource::CertsByUsiResource(std::shared_ptr<Storages> storages, std::shared_ptr<EngineHolder> holder)
    : AuthRequireResource(std::move(holder)), storages_(std::move(storages))
{
}

// Does no lookup of its own: an unknown storage or USI shows up as whatever exception the storage
// calls throw. The two file errors keep their type for the caller; other standard exceptions are
// wrapped in exceptions::Application. The specific handlers must stay ahead of the general one,
// which would otherwise take them.
void CertsByUsiResource::remove(const std::string& storageName, const hoardix::Usi& usi) const
{
    try {
        storages_->get(storageName)->certificates->remove(usi);
    } catch (const hoardix::exceptions::CanNotRemoveFile& error) {
        // Answered by the token check: a folder of root's says what root runs.
        LOG(ERROR) << "Error while removing certificate with usi " << std::string(usi)
                   << " from storage: " << error.what();
        throw;
    } catch (const hoardix::exceptions::CanNotWriteFile& error) {
        // The folder's writer lock, which only its owner can take: as above.
        LOG(ERROR) << "Error while removing certificate with usi " << std::string(usi)
                   << " from storage: " << error.what();
        throw;
    } catch (const std::exception& error) {
        LOG(ERROR) << "Error while removing certificate with usi " << std::string(usi)
                   << " from storage: " << error.what();
        throw exceptions::Application(error);
    }
}

namespace {

// The text members of a record's "metadata" object that a filter names, read
// by the JSON reader's events without building the record (its Base64 data
// is the most of it). A member met more than once keeps every value.
class MetadataTexts : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, MetadataTexts> {
public:
    // Keeps a reference to `keys`, so the vector must outlive the handler. `found_` gets one list
    // per key, at the same index.
    explicit MetadataTexts(const std::vector<std::string>& keys) : keys_(keys), found_(keys.size()) {}

    // Takes a text only as the direct value of a wanted key inside "metadata". For
    // {"metadata":{"subject_name":"x"}} the first brace gives depth 1, the key sets metadataNext_,
    // the second brace gives depth 2 and sets inMetadata_, the inner key sets wanted_ to its
    // index, and "x" is kept there.
    bool String(const char* text, rapidjson::SizeType length, bool)
    {
        if (depth_ == 2 && inMetadata_ && wanted_ >= 0)
            found_[static_cast<size_t>(wanted_)].emplace_back(text, length);
        wanted_ = -1;
        return true;
    }
    bool Key(const char* text, rapidjson::SizeType length, bool)
    {
        const std::string key(text, length);
        wanted_ = -1;
        if (depth_ == 1) {
            // Overwritten by each key of the top level, so that an object following some other key
            // is not taken for the metadata.
            metadataNext_ = key == "metadata";
        } else if (depth_ == 2 && inMetadata_) {
            for (size_t i = 0; i < keys_.size(); ++i)
                if (keys_[i] == key)
                    wanted_ = static_cast<int>(i);
        }
        return true;
    }
    bool StartObject()
    {
        ++depth_;
        if (depth_ == 2)
            inMetadata_ = metadataNext_;
        wanted_ = -1;
        // Returning false makes the reader stop with an error. metadataMayHold answers true for
        // that, so a record nested too deeply is left to the checked read instead of being
        // dropped.
        return depth_ < hoardix::Json::maxDepth;
    }
    bool EndObject(rapidjson::SizeType)
    {
        if (depth_ == 2)
            inMetadata_ = false;
        --depth_;
        return true;
    }
    bool StartArray()
    {
        // Arrays count towards the depth as objects do. Texts in an array inside the metadata are
        // therefore at depth 3 and are not mistaken for the value of the key before it.
        ++depth_;
        wanted_ = -1;
        return depth_ < hoardix::Json::maxDepth;
    }
    bool EndArray(rapidjson::SizeType)
    {
        --depth_;
        return true;
    }
    // Receives the events without a handler of their own: null, booleans and numbers. Such a value
    // uses up its key, so the index is cleared and the key gets no text.
    bool Default()
    {
        wanted_ = -1;
        return true;
    }

    const std::vector<std::vector<std::string>>& found() const { return found_; }

private:
    const std::vector<std::string>& keys_;
    std::vector<std::vector<std::string>> found_;
    size_t depth_ = 0;
    bool metadataNext_ = false;
    bool inMetadata_ = false;
    // Index into `keys_` of the key whose value comes next, or -1. Every value event and every new
    // key resets it, so that a text can not be credited to an earlier key.
    int wanted_ = -1;
};

// Whether the metadata of the JSON text holds the values of the keys; true
// too for a text that does not read. The text is read in place (its strings
// are decoded over it).
bool metadataMayHold(char* text, const std::vector<std::string>& keys, const std::vector<const std::string*>& values)
{
    MetadataTexts handler(keys);
    rapidjson::Reader reader;
    rapidjson::InsituStringStream stream(text);
    // The iterative flag keeps the parser from recursing on nested input, and the stop flag ends
    // the parse after the first complete value, ignoring what follows it. `text` has to end with a
    // null character and is altered by the in-place decoding, so it can not be parsed again
    // afterwards.
    if (reader.Parse<rapidjson::kParseInsituFlag | rapidjson::kParseIterativeFlag | rapidjson::kParseStopWhenDoneFlag>(
                stream, handler)
            .IsError())
        return true;
    // `values` runs parallel to `keys`. Each key must have been seen with its expected text; one
    // that was missing, or held a number, has an empty list and rules the record out.
    for (size_t i = 0; i < keys.size(); ++i) {
        const std::vector<std::string>& seen = handler.found()[i];
        if (std::find(seen.begin(), seen.end(), *values[i]) == seen.end())
            return false;
    }
    return true;
}

// Whether the metadata of a record's stored text may hold every pair of the
// filter: false only for a record that reads and holds other texts there.
// The text is read in place.
bool mayMatch(std::string& text, const CertsByUsiResource::Filter& filter)
{
    std::vector<std::string> keys;
    std::vector<const std::string*> values;
    for (const auto& [key, value] : filter) {
        // Texts are the only values this scan can compare. A filter with any other kind of value
        // makes every record a candidate, and the checked comparison decides.
        const auto* expected = std::any_cast<hoardix::Json::String>(&value);
        if (expected == nullptr)
            return true;
        keys.push_back(key);
        // Points into the filter, which outlives the call, so the expected texts are not copied
        // for each record.
        values.push_back(&expected->text);
    }
    // A record as its writer lays it out, {"data":"<Base64>", and its other
    // members: the data string (no member a filter reads, most of the text)
    // is stepped over when it holds nothing a reader would decode or refuse
    // (an escape, a control character), and the rest is read as the object.
    static const std::string opening = "{\"data\":\"";
    // For {"data":"QUJD","metadata":{}} the opening takes 9 characters, the closing quote is at 13
    // and the comma at 14. The text from 15 on, with a new brace in front, is {"metadata":{}},
    // which parses as an object of its own. A record laid out in any other way falls through to
    // the full parse below.
    if (text.compare(0, opening.size(), opening) == 0) {
        const size_t end = text.find('"', opening.size());
        if (end != std::string::npos && end + 1 < text.size() && text[end + 1] == ',' &&
            std::none_of(text.begin() + static_cast<std::ptrdiff_t>(opening.size()),
                         text.begin() + static_cast<std::ptrdiff_t>(end),
                         [](char c) { return c == '\\' || static_cast<unsigned char>(c) < 0x20; })) {
            std::string rest = "{" + text.substr(end + 2);
            return metadataMayHold(rest.data(), keys, values);
        }
    }
    return metadataMayHold(text.data(), keys, values);
}

// The listed certificates, in list order, whose stored text may match the
// filter: each record's file read once, unchecked, in one pass over the
// folder. The matches are then read checked.
std::vector<hoardix::Usi> candidates(const CertsByUsiResource::Filter& filter, CertificateStore& store)
{
    const auto* data = dynamic_cast<const hoardix::FileStorage<CertificateItem>*>(store.dataStore().get());
    const auto* digests = dynamic_cast<const hoardix::FileStorage<std::vector<uint8_t>>*>(store.digestStore().get());
    // The pass looks for records and digests among the names of one folder, so it works only if
    // both stores are file stores sharing a directory. Otherwise the whole list is returned, which
    // is slower but gives the same matches after the checked read.
    if (data == nullptr || digests == nullptr || data->directory() != digests->directory())
        return store.list();
    std::vector<hoardix::Usi> found;
    std::optional<hoardix::integrity::FolderPass> pass;
    try {
        pass.emplace(data->directory());
    } catch (const hoardix::exceptions::CanNotReadFile&) {
        return store.list();
    }
    for (const std::string_view entry : pass->names()) {
        const std::string name(entry);
        const std::filesystem::path file(name);
        // The folder holds more than records: names starting with a dot and files with another
        // extension are passed over. The stem of a remaining name is taken as the USI.
        if (name.front() == '.' || file.extension().string() != data->extension())
            continue;
        const hoardix::Usi usi(file.stem().string());
        const std::filesystem::path digest = digests->path(store.digestUsi(usi));
        // A record counts only if its digest file is in the folder too, under its final name or
        // under the staged name that pairPaths gives. One with neither is left out.
        if (!pass->has(digest.filename().string()) &&
            !pass->has(hoardix::integrity::pairPaths(data->path(usi), digest).staged.filename().string()))
            continue;
        std::string text;
        try {
            text = pass->read(name, data->limit());
        } catch (const hoardix::exceptions::CanNotReadFile&) {
            found.push_back(usi);  // the checked read tells why
            continue;
        }
        if (mayMatch(text, filter))
            found.push_back(usi);
    }
    return found;
}

}  // namespace

// The comparison here is the one that counts: candidates may contain records that do not match, so
// each is read through the store and its metadata compared pair by pair. All pairs must hold,
// which means an empty filter matches every certificate listed.
std::vector<std::pair<hoardix::Usi, CertificateItem>> CertsByUsiResource::find_all_by_subject_name(
    const Filter& filter, CertificateStore& store)
{
    std::vector<std::pair<hoardix::Usi, CertificateItem>> found;
    for (const hoardix::Usi& usi : candidates(filter, store)) {
        // The store is asked again because the candidates come from an earlier look at the folder,
        // and a certificate may have been removed since.
        if (!store.has(usi))
            continue;
        CertificateItem item = store.get(usi);
        const std::any tree = item.metadata.to_json();
        bool matches = true;
        for (const auto& [key, value] : filter) {
            if (!hoardix::Json::hasPair(tree, key, value)) {
                matches = false;
                break;
            }
        }
        if (matches)
            found.emplace_back(usi, std::move(item));
    }
    return found;
}

// Without a comparator the first match in list order is returned. With one, a match replaces the
// best so far when the comparator says it goes before it, so among equals the earliest stays. No
// match gives an empty result.
CertsByUsiResource::Found CertsByUsiResource::find_by_subject_name(const Filter& filter, CertificateStore& store,
                                                                   const std::optional<Comparator>& comparator)
{
    Found best;
    for (auto& match : find_all_by_subject_name(filter, store)) {
        if (!comparator)
            return std::move(match);
        if (!best || (*comparator)(match.second, best->second))
            best = std::move(match);
    }
    return best;
}

// Removes a certificate only when the subject name is unambiguous. Several matches are refused
// with nothing removed, and no match returns false without an error.
bool CertsByUsiResource::remove_by_subject_name(const std::string& storageName, const std::string& subjectName) const
{
    auto store = storages_->get(storageName)->certificates;
    const std::vector<std::pair<hoardix::Usi, CertificateItem>> found =
        find_all_by_subject_name(Filter{{"subject_name", text(subjectName)}}, *store);
    if (found.size() > 1) {
        // Keeps the message short: with 10 matches it lists 8 USIs and ends with "and 2 more".
        const size_t shown = std::min<size_t>(found.size(), 8);
        std::string usis;
        for (size_t i = 0; i < shown; ++i)
            usis += (i == 0 ? "" : ", ") + std::string(found[i].first);
        if (found.size() > shown)
            usis += " and " + std::to_string(found.size() - shown) + " more";
        const std::string word =
            storageName == trustedName ? "remove-root-certificate-by-usi" : "remove-certificate-by-usi";
        throw exceptions::NotSupported(std::to_string(found.size()) + " certificates of the subject name `" +
                                       subjectName + "` are stored (" + usis +
                                       "), so none was removed: remove the one meant with " + word + " USI");
    }
    if (!found.empty())
        store->remove(found.front().first);
    return !found.empty();
}

CertsByUsiResource::Reply CertsByUsiResource::_render_GET(const httpserver::http_request& request)
{
    const hoardix::Usi usi(request.get_arg("usi"));
    const CertificateItem item = storedCertificate(*storages_, request.get_arg("storageName"), usi);
    const Certificate logged(item);
    return jsonReply(hoardix::Json::encodeObject(Dict{{"usi", text(usi)}, {"value", item.data}}));
}

// Status 200 is reached only if remove returned; its exceptions pass through from here.
CertsByUsiResource::Reply CertsByUsiResource::_render_DELETE(const httpserver::http_request& request)
{
    remove(request.get_arg("storageName"), hoardix::Usi(request.get_arg("usi")));
    return statusResponse(200);
}

CertsInfoByUsiResource::CertsInfoByUsiResource(std::shared_ptr<EngineHolder> holder,
                                               std::shared_ptr<Storages> storages)
    : AuthRequireResource(std::move(holder)), storages_(std::move(storages))
{
}

// A missing storage or certificate is answered with a NotFound reply, while an error in reading
// the certificate is logged and rethrown.
CertsInfoByUsiResource::Reply CertsInfoByUsiResource::_render_GET(const httpserver::http_request& request)
{
    const hoardix::Usi usi(request.get_arg("usi"));
    const std::string name = request.get_arg("storageName");
    const std::string context =
        "Error while getting information about certificate with usi " + std::string(usi) + " from storage " + name;
    if (!storages_->has(name)) {
        const exceptions::NotFound missing = missingStorage(name);
        LOG(ERROR) << context << ": " << missing.what();
        return missing.response();
    }
    auto store = storages_->get(name)->certificates;
    if (!store->has(usi))
        return exceptions::NotFound("certificate", usi).response();
    try {
        const Certificate certificate(store->get(usi));
        const CertificateMetadata& metadata = certificate.metadata;
        List keyUsage;
        for (const std::string& usage : certificate.key_usage())
            keyUsage.push_back(text(usage));
        List extKeyUsage;
        for (const std::string& oid : certificate.extended_key_usage())
            extKeyUsage.push_back(text(oid));
        const std::vector<std::string> validity = certificate.validity();
        // Most members are decoded from the certificate itself. The key USI and the time of adding
        // come from the metadata written by add, since the certificate does not carry them. The
        // validity times are read with at(), so a list shorter than two throws into the handler
        // below.
        Dict info{{"usi", text(usi)},
                  {"key", text(metadata.secret_key_usi)},
                  {"signAlg", text(certificate.signature_algorithm())},
                  {"hashAlg", text(certificate.digest_param_set())},
                  {"serialNumber", text(certificate.serial_text())},
                  {"subjectName", text(certificate.subject_name())},
                  {"issuerName", text(certificate.issuer_name())},
                  {"notBefore", text(localTime(validity.at(0)))},
                  {"notAfter", text(localTime(validity.at(1)))},
                  {"keyUsage", keyUsage},
                  {"extKeyUsage", extKeyUsage},
                  {"addDateTime", text(toLocalTimeText(metadata.created, "%FT%TZ"))}};
        if (metadata.secret_key_name)
            info["keyName"] = text(*metadata.secret_key_name);
        LOG(INFO) << "Information about certificate with usi " << std::string(usi) << " constructed";
        return jsonReply(hoardix::Json::encodeObject(info));
    } catch (const std::exception& error) {
        LOG(ERROR) << context << ": " << error.what();
        throw;
    }
}

CertsChainByUsiResource::CertsChainByUsiResource(std::shared_ptr<EngineHolder> holder,
                                                 std::shared_ptr<Storages> storages)
    : AuthRequireResource(std::move(holder)), storages_(std::move(storages))
{
}

CertsChainByUsiResource::Reply CertsChainByUsiResource::_render_GET(const httpserver::http_request& request)
{
    const hoardix::Usi usi(request.get_arg("usi"));
    const CertificateItem item = storedCertificate(*storages_, request.get_arg("storageName"), usi);
    const Verifier::Chain chain = Verifier::get_chain(item.data, storages_, *holder->get());
    List members;
    // The first member is the certificate asked for, and it is reported under the USI of the
    // request. The following ones carry the USI that get_chain returned with them.
    for (size_t i = 0; i < chain.size(); ++i)
        members.push_back(Dict{{"usi", text(i == 0 ? usi : chain[i].first)},
                               {"subject", text(chain[i].second.subject_name())}});
    return jsonReply(hoardix::Json::encodeList(members));
}

VerifyCertByUsiResource::VerifyCertByUsiResource(std::shared_ptr<EngineHolder> holder,
                                                 std::shared_ptr<Verifier> verifier,
                                                 std::shared_ptr<Storages> storages)
    : AuthRequireResource(std::move(holder)), verifier_(std::move(verifier)), storages_(std::move(storages))
{
}

VerifyCertByUsiResource::Reply VerifyCertByUsiResource::_render_GET(const httpserver::http_request& request)
{
    const hoardix::Usi usi(request.get_arg("usi"));
    // Declared outside the first try so that the item is still there for the second. The two are
    // separate because a missing certificate becomes a reply, whereas a failure during
    // verification is rethrown.
    std::optional<CertificateItem> item;
    try {
        item = storedCertificate(*storages_, request.get_arg("storageName"), usi);
    } catch (const exceptions::NotFound& missing) {
        LOG(ERROR) << "Error verifying certificate by USI: " << missing.what();
        return missing.response();
    }
    try {
        const Verifier::Result result = verifier_->verify_certificate(item->data);
        // An empty result means the certificate verified and is answered with "ok". A refusal is a
        // normal answer here, its text sent with status 200, unlike in the POST handler below.
        return jsonReply(hoardix::Json::encodeString(result.value_or("ok")));
    } catch (const std::exception& error) {
        LOG(ERROR) << "Error verifying certificate by USI: " << error.what();
        throw;
    }
}

VerifyCertResource::VerifyCertResource(std::shared_ptr<EngineHolder> holder, Verifier verifier)
    : AuthRequireResource(std::move(holder)), verifier_(std::move(verifier))
{
}

// Verifies a certificate sent by the client without storing it. A negative result is an error
// reply carrying the verifier's text, so a client has to look at the status as well as the body.
VerifyCertResource::Reply VerifyCertResource::_render_POST(const httpserver::http_request& request)
{
    // The body is the base64 text itself, not JSON.
    const std::vector<uint8_t> bytes = String{request.get_content(), {}}.asBytes();
    if (const Verifier::Result result = verifier_.verify_certificate(bytes)) {
        LOG(INFO) << *result;
        return ErrorResponse(108, *result, 500);
    }
    return jsonReply(hoardix::Json::encodeString("ok"));
}
