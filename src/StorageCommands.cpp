// The certificate and revocation-list words: the storage module's own
// operations over the user's storages, without a log-in.
#include "Command.h"
#include "EngineHolder.h"
#include "StorageFiles.h"
#include "StorageResources.h"
#include "Utils.h"

namespace commands {

namespace {

std::filesystem::path fileArgument(const std::string& argument)
{
    return std::filesystem::path(stripQuotes(cp1251ToUtf8(argument)));
}

}  // namespace

void AddCertificate::_execute()
{
    for (const hoardix::Usi& usi : certstorage::addCertificatesFile(storages(), storage, fileArgument(argument)))
        log(usi, Tag("usi"));
}

void RemoveCertificateByUsi::_execute()
{
    const hoardix::Usi usi(argument);
    CertsByUsiResource(storages(), std::make_shared<EngineHolder>()).remove(storage, usi);
    log(argument, Tag("usi"));
}

void RemoveCertificateBySubjectName::_execute()
{
    const std::string name = cp1251ToUtf8(argument);
    CertsByUsiResource(storages(), std::make_shared<EngineHolder>()).remove_by_subject_name(storage, name);
    log(name, Tag("subject name"));
}

void AddRevokedCertificatesList::_execute()
{
    const std::shared_ptr<Metastorage> trusted = storages()->get("TrustedCA");
    for (const hoardix::Usi& usi : certstorage::addRevocationListsFile(trusted, fileArgument(argument)))
        log(usi, Tag("usi"));
}

void RemoveRevokedCertificatesListByUsi::_execute()
{
    const RevokedCertsListsByUsiResource resource(storages()->get("TrustedCA"), std::make_shared<EngineHolder>());
    resource.storage()->revokedLists->remove(hoardix::Usi(argument));
    log(argument, Tag("usi"));
}

}  // namespace commands
