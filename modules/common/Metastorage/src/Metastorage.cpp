/*
 * Groups four record stores, for requests, certificates, revocation lists and key metadata, and
 * keeps such groups under names. Metastorage passes key lookups on to its key store and turns
 * failed integrity tests into readable messages through checkStore() and unreadable().
 * setAsideLoneDigests() tidies all four stores of one group and logs the outcome. Storages is an
 * ordered list of named groups, searched linearly.
 */
#include "Metastorage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <easylogging++.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <stdexcept>

#include "hoardix/File.h"

namespace {

const char* const recordExtension = ".json";

}  // namespace

// The lock flag goes to all four stores alike. Key records are stored directly as KeyMetadata, not
// wrapped in hoardix::Item, and have a size limit given explicitly.
Metastorage::Metastorage(const std::filesystem::path& requestsDirectory,
                         const std::filesystem::path& certificatesDirectory,
                         const std::filesystem::path& revokedListsDirectory,
                         const std::filesystem::path& keysDirectory, bool lock)
    : requests(makeGOSTIntegrityStorage<hoardix::Item<CsrGenMetadata>>(requestsDirectory, recordExtension, lock)),
      certificates(makeGOSTIntegrityStorage<hoardix::Item<CertificateMetadata>>(certificatesDirectory,
                                                                                recordExtension, lock)),
      revokedLists(makeGOSTIntegrityStorage<hoardix::Item<RevokedCertificatesList>>(revokedListsDirectory,
                                                                                    recordExtension, lock)),
      keys(makeGOSTIntegrityStorage<KeyMetadata>(keysDirectory, recordExtension, lock, hoardix::files::limits::text))
{
}

std::string Metastorage::keyName(const hoardix::Usi& usi) const
{
    return keys->get(usi).name;
}

bool Metastorage::hasKeyRecord(const hoardix::Usi& usi) const
{
    return keys->has(usi);
}

void Metastorage::removeKeyRecord(const hoardix::Usi& usi) const
{
    keys->remove(usi);
}

// Only composes the path, without looking whether the file exists. With a file-backed store in /k,
// USI abc gives /k/abc.key; with another kind of store there is no directory to add and the bare
// file name is returned.
std::string Metastorage::keyFile(const hoardix::Usi& usi) const
{
    if (const auto* files = dynamic_cast<const hoardix::FileStorage<KeyMetadata>*>(keys->dataStore().get()))
        return (files->directory() / (usi + ".key")).string();
    return usi + ".key";
}

namespace {

// Why this account cannot read `file`, with the command that mends it when
// root owns the file (the machine's trusted store); nothing when it can.
std::optional<std::string> unreadable(const std::filesystem::path& file)
{
    // Actually opening the file lets the system decide on access, beyond what the mode bits show.
    // O_NONBLOCK keeps a FIFO from blocking the call, and O_NOFOLLOW makes a symbolic link fail
    // with an error other than EACCES, which yields no text below.
    const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0) {
        ::close(fd);
        return std::nullopt;
    }
    struct stat info {};
    // errno must be tested first, because lstat() may overwrite it. A failure other than denied
    // access gets no explanation here, nor does a file whose status can't be read.
    if (errno != EACCES || ::lstat(file.c_str(), &info) != 0)
        return std::nullopt;
    // The mask leaves at most four octal digits, so the text and its terminating NUL fit.
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
    std::string text = file.string() + " cannot be read by this account (mode " + mode + ")";
    if (info.st_uid == 0)
        text += ": as root, run: chmod 0644 " + file.string();
    return text;
}

// Reports only the first failing item. The reasons from unreadable() are appended for each of its
// files, so that a mere permission problem can be told from a digest that does not match.
template <class Store>
std::optional<std::string> checkStore(Store& store, const std::string& label)
{
    const std::optional<hoardix::Usi> usi = store.firstFailing();
    if (!usi)
        return std::nullopt;
    std::string failure = "failed integrity test for item with USI `" + *usi + "` from " + label;
    for (const std::filesystem::path& file : store.files(*usi)) {
        if (const std::optional<std::string> why = unreadable(file))
            failure += ": " + *why;
    }
    return failure;
}

}  // namespace

// Stops at the first store with a failure, so a message about certificates says nothing about
// requests or revocation lists. Key records are tested separately by keyRecordsFailure().
std::optional<std::string> Metastorage::certificatesFailure() const
{
    if (auto failure = checkStore(*certificates, "certificates storage"))
        return failure;
    if (auto failure = checkStore(*requests, "certificates requests storage"))
        return failure;
    return checkStore(*revokedLists, "revoked certificates list storage");
}

std::optional<std::string> Metastorage::keyRecordsFailure() const
{
    return checkStore(*keys, "keys metadata storage");
}

// An empty string means that the store is not file-backed. The path is normalized by its text
// alone: symbolic links stay unresolved.
std::string Metastorage::keyRecordsPlace() const
{
    if (const auto* files = dynamic_cast<const hoardix::FileStorage<KeyMetadata>*>(keys->dataStore().get()))
        return std::filesystem::absolute(files->directory()).lexically_normal().string();
    return "";
}

namespace {

template <class Store>
void setAsideIn(Store& store, const std::string& storage, const char* kind)
{
    // Errors are logged and not passed on, so trouble in one store does not keep
    // setAsideLoneDigests() from handling the next.
    try {
        // The work is done by the call in the loop header, which runs once; the body only reports
        // its results.
        for (const hoardix::Usi& usi : store.setAsideLoneDigests())
            LOG(WARNING) << "The digest of " << kind << " " << usi << " in storage " << storage
                         << " had no record (a removal stopped between the two): set aside as ." << usi
                         << ".json.digest.aside";
    } catch (const std::exception& error) {
        LOG(WARNING) << "Can not set aside the digests without a record of the " << kind << "s in storage "
                     << storage << ": " << error.what();
    }
}

}  // namespace

void setAsideLoneDigests(Metastorage& storage, const std::string& name)
{
    setAsideIn(*storage.requests, name, "request");
    setAsideIn(*storage.certificates, name, "certificate");
    setAsideIn(*storage.revokedLists, name, "revocation list");
    setAsideIn(*storage.keys, name, "key record");
}

// A repeated name keeps its first position but takes the last storage: (a, X), (b, Y), (a, Z)
// becomes (a, Z), (b, Y). Names are therefore unique in storages_, which has() and get() rely on
// when they stop at the first match.
Storages::Storages(const std::vector<Entry>& storages)
{
    for (const Entry& entry : storages) {
        bool replaced = false;
        for (Entry& known : storages_) {
            if (known.first == entry.first) {
                known.second = entry.second;
                replaced = true;
            }
        }
        if (!replaced)
            storages_.push_back(entry);
    }
}

bool Storages::has(const std::string& name) const
{
    for (const Entry& entry : storages_)
        if (entry.first == name)
            return true;
    return false;
}

// An unknown name throws std::out_of_range; has() tells beforehand.
std::shared_ptr<Metastorage> Storages::get(const std::string& name) const
{
    for (const Entry& entry : storages_)
        if (entry.first == name)
            return entry.second;
    throw std::out_of_range("invalid unordered_map<K, T> key");
}

// Lists the names alone, in the order held by storages_.
std::any Storages::to_json() const
{
    List list;
    for (const Entry& entry : storages_)
        list.emplace_back(Dict{{"name", entry.first}});
    return list;
}
