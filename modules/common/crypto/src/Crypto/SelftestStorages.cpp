// The integrity self-tests over the stores of each Metastorage.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "Metastorage.h"
#include "selftest/Selftest.h"

namespace crypto::selftest {

namespace {

// Why this account cannot read `file`, with the command that mends it when
// root owns the file (the machine's trusted store); nothing when it can.
std::optional<std::string> unreadable(const std::filesystem::path& file)
{
    const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0) {
        ::close(fd);
        return std::nullopt;
    }
    struct stat info {};
    if (errno != EACCES || ::lstat(file.c_str(), &info) != 0)
        return std::nullopt;
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
    std::string text = file.string() + " cannot be read by this account (mode " + mode + ")";
    if (info.st_uid == 0)
        text += ": as root, run: chmod 0644 " + file.string();
    return text;
}

template <class Store>
std::optional<std::string> checkStore(Store& store, const std::string& label)
{
    for (const hoardix::Usi& usi : store.list()) {
        if (store.check(usi))
            continue;
        std::string failure = "failed integrity test for item with USI `" + usi + "` from " + label;
        for (const std::filesystem::path& file : store.files(usi)) {
            if (const std::optional<std::string> why = unreadable(file))
                failure += ": " + *why;
        }
        return failure;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> certificatesIntegrity(const Storages& storages)
{
    for (const std::shared_ptr<Metastorage>& storage : storages) {
        if (auto failure = checkStore(*storage->certificates, "certificates storage"))
            return failure;
        if (auto failure = checkStore(*storage->requests, "certificates requests storage"))
            return failure;
        if (auto failure = checkStore(*storage->revokedLists, "revoked certificates list storage"))
            return failure;
    }
    return std::nullopt;
}

std::optional<std::string> keysIntegrity(const Storages& storages)
{
    for (const std::shared_ptr<Metastorage>& storage : storages) {
        if (auto failure = checkStore(*storage->keys, "keys metadata storage"))
            return failure;
    }
    return std::nullopt;
}

}  // namespace crypto::selftest
