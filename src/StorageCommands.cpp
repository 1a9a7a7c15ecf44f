// The certificate and revocation-list words: the storage module's own
// operations over the user's storages, without a log-in. Arguments are the
// UTF-8 text the system passes.
#include "Command.h"
#include "EngineHolder.h"
#include "Metastorage.h"
#include "StorageFiles.h"
#include "StorageResources.h"
#include "Utils.h"

namespace commands {

namespace {

std::filesystem::path fileArgument(const std::string& argument)
{
    return std::filesystem::path(stripQuotes(argument));
}

// A word that writes the trusted store first sets aside what a word killed
// there before left (digests without their record): no start cleans it.
void cleanTrusted(const std::shared_ptr<Storages>& storages, const std::string& storage)
{
    if (storage == "TrustedCA")
        setAsideLoneDigests(*storages->get(storage), storage);
}

}  // namespace

void AddCertificate::_execute()
{
    cleanTrusted(storages(), storage);
    const std::string content = inputFile();
    const certstorage::CertificatesAdded result = certstorage::addCertificatesFile(
        storages(), storage, fileArgument(argument), certstorage::Bytes(content.begin(), content.end()));
    for (const hoardix::Usi& usi : result.added)
        log(usi, Tag("usi"));
    for (const std::string& line : certstorage::describeSkipped(result))
        log(line, Tag("skipped"));
}

void RemoveCertificateByUsi::_execute()
{
    cleanTrusted(storages(), storage);
    const hoardix::Usi usi(argument);
    CertsByUsiResource(storages(), std::make_shared<EngineHolder>()).remove(storage, usi);
    log(argument, Tag("usi"));
}

void RemoveCertificateBySubjectName::_execute()
{
    cleanTrusted(storages(), storage);
    const CertsByUsiResource resource(storages(), std::make_shared<EngineHolder>());
    if (!resource.remove_by_subject_name(storage, argument)) {
        log(argument + ": no certificate of this subject name, nothing removed", Tag("subject name"));
        return;
    }
    log(argument, Tag("subject name"));
}

void AddRevokedCertificatesList::_execute()
{
    cleanTrusted(storages(), "TrustedCA");
    const std::shared_ptr<Metastorage> trusted = storages()->get("TrustedCA");
    const std::string content = inputFile();
    const certstorage::Bytes bytes(content.begin(), content.end());
    const certstorage::BlocksAdded result = certstorage::addRevocationListsFile(trusted, fileArgument(argument), bytes);
    for (const hoardix::Usi& usi : result.added)
        log(usi, Tag("usi"));
    for (const std::string& line : certstorage::describeSkipped(result))
        log(line, Tag("skipped"));
}

void RemoveRevokedCertificatesListByUsi::_execute()
{
    cleanTrusted(storages(), "TrustedCA");
    const RevokedCertsListsByUsiResource resource(storages()->get("TrustedCA"), std::make_shared<EngineHolder>());
    resource.storage()->revokedLists->remove(hoardix::Usi(argument));
    log(argument, Tag("usi"));
}

}  // namespace commands
