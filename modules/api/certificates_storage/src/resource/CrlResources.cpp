#include <easylogging++.h>

#include "Responses.h"
#include "StorageFiles.h"
#include "StorageResources.h"
#include "exceptions/Exceptions.h"

namespace {

using Dict = hoardix::Json::Dict;
using List = hoardix::Json::List;
using String = hoardix::Json::String;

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

hoardix::Usi RevokedCertsListsResource::add(const std::vector<uint8_t>& bytes) const
{
    hoardix::Usi usi;
    try {
        const hoardix::Item<RevokedCertificatesList> item(bytes, RevokedCertificatesList(bytes));
        do
            usi = hoardix::Usi(usiLength);
        while (trusted_->revokedLists->has(usi));
        trusted_->revokedLists->set(usi, item);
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
    if (!certstorage::severalBlocks(bytes))
        return jsonReply(hoardix::Json::encodeObject(Dict{{"usi", String{add(bytes), {}}}}));
    // Several lists, as `add-crl` reads a file: each stored on its own, all
    // or none; the reply names the first.
    const std::vector<hoardix::Usi> added =
        certstorage::addRevocationLists(trusted_, certstorage::splitObjects(bytes, "request body"));
    return jsonReply(hoardix::Json::encodeObject(Dict{{"usi", String{added.at(0), {}}}}));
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
        Dict info = std::any_cast<Dict>(item.metadata._structure(false));
        info["usi"] = String{usi, {}};
        LOG(INFO) << "Information about revoked certificate list with usi " << std::string(usi) << " constructed";
        return jsonReply(hoardix::Json::encodeObject(info));
    } catch (const std::exception& error) {
        LOG(ERROR) << context << ": " << error.what();
        throw;
    }
}
