/*
 * Keeps certificate revocation lists in the trusted storage's revokedLists store and serves them
 * over HTTP: adding, listing, reading, describing and removing. A posted body with one list goes
 * straight to add(), which parses it, draws a free usi and stores it; a body with several is split
 * and handed to certstorage::addRevocationLists. KnownLists is the memory used to spot repeats: it
 * is filled from the store, asked through repeated() before a list is stored and told through
 * note() afterwards. The handlers that take a usi ask has() first, so an unknown one gets a
 * not-found reply.
 */
#include <optional>

#include <botan/hash.h>
#include <easylogging++.h>

#include "Responses.h"
#include "StorageFiles.h"
#include "StorageResources.h"
#include "asn/CRL.h"
#include "exceptions/Exceptions.h"

namespace {

using Dict = hoardix::Json::Dict;
using List = hoardix::Json::List;
using String = hoardix::Json::String;

// Passed to the hoardix::Usi constructor when add() draws a new name.
const size_t usiLength = 32;

exceptions::NotFound missingList(const hoardix::Usi& usi)
{
    return exceptions::NotFound("revoked certificates list", usi);
}

}  // namespace

RevokedCertsListsResource::RevokedCertsListsResource(std::shared_ptr<Metastorage> trusted,
                                                     std::shared_ptr<EngineHolder> holder)
    : AuthRequireResource(std::move(holder)), trusted_(std::move(trusted))
{
}

KnownLists::KnownLists(GOSTIntegrityStorage<hoardix::Item<RevokedCertificatesList>>& lists)
{
    // A stored list that no longer reads (its bytes no CRL, its record
    // damaged) repeats nothing: it is passed over, and named, so that one
    // such list does not refuse every list added after it.
    for (const hoardix::Usi& usi : lists.list()) {
        try {
            known_.emplace_back(usi, keyOf(lists.get(usi).data));
        } catch (const std::exception& error) {
            LOG(WARNING) << "The stored revocation list with usi " << std::string(usi)
                         << " can not be read, so no list is compared with it (" << error.what()
                         << "); root removes it with `Talvex remove-crl-by-usi " << std::string(usi) << "`";
        }
    }
}

// Reduces a CRL to what repeated() compares: a digest, an issuer-and-scope string and an optional
// number. Bytes that do not parse throw from here, which the constructor catches per list, while
// repeated() and note() let it through to their caller.
KnownLists::Key KnownLists::keyOf(const std::vector<uint8_t>& bytes)
{
    const CRL parsed(bytes);
    Key key;
    // PEM or DER, the list is what its issuer signed and the signature.
    const std::unique_ptr<Botan::HashFunction> sha256 = Botan::HashFunction::create_or_throw("SHA-256");
    sha256->update(parsed.tbs_data());
    sha256->update(parsed.signature());
    const Botan::secure_vector<uint8_t> digest = sha256->final();
    key.digest.assign(digest.begin(), digest.end());
    const std::vector<uint8_t> keyId = parsed.authority_key_id();
    // The zero bytes keep neighbouring fields from running together, so "ab" + "c" and "a" + "bc"
    // stay different. The last three characters are the scope flags: a list for CA certificates
    // alone ends in "-c-", an unrestricted one in "---", so the two never match by number.
    key.issuer = parsed.issuer_name() + '\0' + std::string(keyId.begin(), keyId.end()) + '\0' +
                 parsed.issuing_distribution_point() + '\0' + (parsed.data().only_user_certs ? 'u' : '-') +
                 (parsed.data().only_ca_certs ? 'c' : '-') + (parsed.data().only_attribute_certs ? 'a' : '-');
    if (parsed.data().extensions.extension_set(Botan::OID("2.5.29.20")))
        key.number = parsed.crl_number();
    return key;
}

std::optional<std::string> KnownLists::repeated(const std::vector<uint8_t>& bytes) const
{
    const Key key = keyOf(bytes);
    // The test of key.number is needed because two empty optionals compare equal: without it, two
    // unnumbered lists of one issuer would count as repeats. With numbers, a known 7 and a new 7
    // of the same issuer match even when the digests differ, while 7 and 8 do not.
    for (const auto& [name, known] : known_)
        if (known.digest == key.digest || (key.number && known.number == key.number && known.issuer == key.issuer))
            return name;
    return std::nullopt;
}

void KnownLists::note(const std::string& name, const std::vector<uint8_t>& bytes)
{
    known_.emplace_back(name, keyOf(bytes));
}

hoardix::Usi RevokedCertsListsResource::add(const std::vector<uint8_t>& bytes, KnownLists* known) const
{
    hoardix::Usi usi;
    try {
        // Parsing comes before the repeat check and the choice of a usi, so bytes that are no CRL
        // throw while the store is still untouched.
        const hoardix::Item<RevokedCertificatesList> item(bytes, RevokedCertificatesList(bytes));
        if (known)
            if (const std::optional<std::string> earlier = known->repeated(bytes))
                throw exceptions::Repeated(*earlier);
        // The usi is random and not derived from the list, so it is drawn again until no stored
        // list has it.
        do
            usi = hoardix::Usi(usiLength);
        while (trusted_->revokedLists->has(usi));
        trusted_->revokedLists->set(usi, item);
        // Learnt after set() has returned, so a list that failed to store is not taken as known
        // when the same bytes come again.
        if (known)
            known->note(usi, bytes);
    } catch (const exceptions::Repeated&) {
        // Passed on without the error entry that the next handler writes.
        throw;
    } catch (const std::exception& error) {
        LOG(ERROR) << "Error while adding revoked certificates list to storage: " << error.what();
        throw;
    }
    LOG(INFO) << "Revoked certificates list with usi " << std::string(usi) << " added to storage";
    return usi;
}

RevokedCertsListsResource::Reply RevokedCertsListsResource::_render_POST(const httpserver::http_request& request)
{
    const Dict body = hoardix::Json::get<Dict>(hoardix::Json::parse(request.get_content()), "something");
    const std::vector<uint8_t> bytes = hoardix::Json::get(body, "value").asBytes();
    // A single list is added without KnownLists, so it is not compared with the stored ones:
    // posting it twice stores it under two usis.
    if (!certstorage::severalBlocks(bytes))
        return jsonReply(hoardix::Json::encodeObject(Dict{{"usi", String{add(bytes), {}}}}));
    // Several lists, as `add-crl` reads a file: each stored on its own, all
    // or none, those stored already skipped; the reply names the first added.
    const certstorage::BlocksAdded added =
        certstorage::addRevocationLists(trusted_, certstorage::splitObjects(bytes, "request body"));
    return jsonReply(hoardix::Json::encodeObject(Dict{{"usi", String{added.added.at(0), {}}}}));
}

RevokedCertsListsResource::Reply RevokedCertsListsResource::_render_GET(const httpserver::http_request&)
{
    List list;
    for (const hoardix::Usi& usi : trusted_->revokedLists->list())
        list.push_back(Dict{{"usi", String{usi, {}}}});
    return jsonReply(hoardix::Json::encodeList(list));
}

RevokedCertsListsByUsiResource::RevokedCertsListsByUsiResource(std::shared_ptr<Metastorage> trusted,
                                                               std::shared_ptr<EngineHolder> holder)
    : AuthRequireResource(std::move(holder)), trusted_(std::move(trusted))
{
}

RevokedCertsListsByUsiResource::Reply RevokedCertsListsByUsiResource::_render_GET(
    const httpserver::http_request& request)
{
    const hoardix::Usi usi(request.get_arg("usi"));
    // Asked before get(), so an unknown usi is answered with the not-found response and not with
    // an exception from the store.
    if (!trusted_->revokedLists->has(usi))
        return missingList(usi).response();
    const auto item = trusted_->revokedLists->get(usi);
    return jsonReply(hoardix::Json::encodeObject(Dict{{"usi", String{usi, {}}}, {"value", item.data}}));
}

RevokedCertsListsByUsiResource::Reply RevokedCertsListsByUsiResource::_render_DELETE(
    const httpserver::http_request& request)
{
    const hoardix::Usi usi(request.get_arg("usi"));
    const std::string context = "Error while removing revoked certificates list with usi " + std::string(usi) +
                                " from storage";
    try {
        if (!trusted_->revokedLists->has(usi)) {
            // Kept in a variable because the same object supplies both the log text and the reply.
            const exceptions::NotFound missing = missingList(usi);
            LOG(ERROR) << context << ": " << missing.what();
            return missing.response();
        }
        trusted_->revokedLists->remove(usi);
    } catch (const std::exception&) {
        LOG(ERROR) << context;
        throw;
    }
    LOG(INFO) << "Removed revoked certificates list with usi " << std::string(usi) << " from storage";
    return statusResponse(200);
}

RevokedCertsListsInfoByUsiResource::RevokedCertsListsInfoByUsiResource(std::shared_ptr<EngineHolder> holder,
                                                                       std::shared_ptr<Metastorage> trusted)
    : AuthRequireResource(std::move(holder)), trusted_(std::move(trusted))
{
}

RevokedCertsListsInfoByUsiResource::Reply RevokedCertsListsInfoByUsiResource::_render_GET(
    const httpserver::http_request& request)
{
    const hoardix::Usi usi(request.get_arg("usi"));
    const std::string context =
        "Error while getting information about revoked certificate list with usi " + std::string(usi);
    if (!trusted_->revokedLists->has(usi)) {
        const exceptions::NotFound missing = missingList(usi);
        LOG(ERROR) << context << ": " << missing.what();
        return missing.response();
    }
    try {
        const auto item = trusted_->revokedLists->get(usi);
        // The reply is the stored metadata as a dictionary with the usi added; the list's own
        // bytes are not in it. A structure of another type makes any_cast throw, which is logged
        // and rethrown below.
        Dict info = std::any_cast<Dict>(item.metadata._structure(false));
        info["usi"] = String{usi, {}};
        LOG(INFO) << "Information about revoked certificate list with usi " << std::string(usi) << " constructed";
        return jsonReply(hoardix::Json::encodeObject(info));
    } catch (const std::exception& error) {
        LOG(ERROR) << context << ": " << error.what();
        throw;
    }
}
