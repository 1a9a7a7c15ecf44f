/*
 * Finds, creates and hands over the folders that programs keep their data in, and builds file
 * names per desktop session. The common data folder comes from the environment variable, else from
 * the record of the installation, else it is /var/lib. A bad value in either of the first two
 * throws and does not fall through to the next. The shared and private variants of folder creation
 * share createFolders and differ in the mode.
 */
#include "platform/Platform.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <system_error>

#include "Passwd.h"
#include "platform/Session.h"

namespace platform {

const char* const commonDataVariable = "TALVEX_COMMON_DATA";
const char* const commonDataRecord = "etc/common_data.txt";

// Gives none only when the record does not exist; other trouble throws, so a damaged record can
// not quietly send the data to the default folder.
std::optional<std::filesystem::path> recordedCommonDataFolder(const std::filesystem::path& record)
{
    // O_NOFOLLOW makes a record that is itself a symbolic link fail to open, which ends in the
    // exception below.
    const int fd = ::open(record.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return std::nullopt;
        throw std::runtime_error("Can not get common app data folder: " + record.string() + " can not be read");
    }
    struct stat info {};
    std::string text;
    char buffer[4096];
    ssize_t got = 0;
    // Asks the open descriptor, not the path, so the owner and mode checked are those of the very
    // file that is read.
    const bool opened = ::fstat(fd, &info) == 0;
    // Reading stops once more than 4096 bytes are in, which keeps the text to 8192 at most. A read
    // error leaves `got` negative for the check below.
    while (opened && S_ISREG(info.st_mode) && text.size() <= sizeof buffer &&
           (got = ::read(fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<size_t>(got));
    ::close(fd);
    // The installation's, as the programs beside it are: root's (or the
    // account's own), written by nobody else.
    if (!opened || !S_ISREG(info.st_mode) || got < 0 || (info.st_uid != 0 && info.st_uid != ::geteuid()) ||
        (info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        throw std::runtime_error("Can not get common app data folder: " + record.string() +
                                 " is not a file of the installation's owner that only it may write");
    // Only one line end is dropped: "/srv/data\n" is accepted, while a second "\n" would stay in
    // the text and be refused.
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    const std::filesystem::path folder(text);
    if (folder.empty() || folder.is_relative() || text.find('\n') != std::string::npos)
        throw std::runtime_error("Can not get common app data folder: " + record.string() +
                                 " does not hold one absolute path");
    return folder;
}

std::filesystem::path commonDataFolder()
{
    const char* configured = std::getenv(commonDataVariable);
    // Only an unset variable leads to the record; one set to an empty value throws further down.
    if (configured == nullptr) {
        // An installation records its folder beside its programs.
        std::error_code failed;
        // A program /opt/app/bin/tool looks for /opt/app/etc/common_data.txt. When the link can
        // not be read, the record is skipped.
        const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", failed);
        if (!failed && program.is_absolute())
            if (std::optional<std::filesystem::path> recorded =
                    recordedCommonDataFolder(program.parent_path().parent_path() / commonDataRecord))
                return *recorded;
        return "/var/lib";
    }
    std::filesystem::path folder(configured);
    if (folder.empty() || folder.is_relative())
        throw std::runtime_error("Can not get common app data folder");
    return folder;
}

namespace {

// Makes every missing folder of the path with `mode`, whatever the umask,
// and tells `made` (when set) of each one.
void createFolders(const std::filesystem::path& folder, mode_t mode,
                   const std::function<void(const std::filesystem::path&)>& made = {})
{
    std::filesystem::path built;
    for (const auto& part : folder) {
        built /= part;
        // The umask may cut the mode given to mkdir, so chmod sets it again. Folders that already
        // exist keep their mode and are not reported to `made`.
        if (::mkdir(built.c_str(), mode) == 0) {
            ::chmod(built.c_str(), mode);
            if (made)
                made(built);
        } else if (errno != EEXIST) {
            throw std::filesystem::filesystem_error("create_directories", built,
                                                    std::error_code(errno, std::generic_category()));
        }
    }
    // mkdir answers EEXIST for a plain file of that name too, so the last part still has to be
    // proved a folder.
    if (!std::filesystem::is_directory(folder))
        throw std::filesystem::filesystem_error("create_directories", folder,
                                                std::make_error_code(std::errc::not_a_directory));
}

}  // namespace

void createSharedFolder(const std::filesystem::path& folder)
{
    createFolders(folder, 0755);
}

void createPrivateFolder(const std::filesystem::path& folder)
{
    createFolders(folder, 0700);
}

void createPrivateFolder(const std::filesystem::path& folder,
                         const std::function<void(const std::filesystem::path&)>& made)
{
    createFolders(folder, 0700, made);
}

// Changes the working directory of the whole process, so relative paths resolve in the new folder
// afterwards. A failure to create or enter it gives false, but an Error from homeFolder() passes
// through.
bool enterUserFolder()
{
    const std::filesystem::path folder = std::filesystem::path(homeFolder()) / ".Talvex";
    try {
        createPrivateFolder(folder);
    } catch (const std::filesystem::filesystem_error&) {
        return false;
    }
    return ::chdir(folder.c_str()) == 0;
}

std::string displaySession()
{
    std::string name;
    if (const char* x = std::getenv("DISPLAY"); x && *x) {
        name = x;
        const std::string::size_type colon = name.rfind(':');
        if (colon != std::string::npos) {
            // The dot is sought after the last colon, so dots of a host name stay: "pc.lan:0.0"
            // becomes "pc.lan:0" and finally "pc.lan_0".
            const std::string::size_type screen = name.find('.', colon);
            if (screen != std::string::npos)
                name.erase(screen);
            if (colon == 0)
                name.erase(0, 1);
        }
    } else if (const char* wayland = std::getenv("WAYLAND_DISPLAY"); wayland && *wayland) {
        name = wayland;
    }
    for (char& c : name) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                           c == '-' || c == '_';
        // Replacing '/' keeps the result a single file name, even for a display given as a path.
        if (!plain)
            c = '_';
    }
    return name;
}

std::string perSessionName(const std::string& stem, const std::string& extension)
{
    const std::string session = displaySession();
    return session.empty() ? stem + extension : stem + "-" + session + extension;
}

bool giveToAccount(const std::filesystem::path& folder, const std::string& account)
{
    if (::geteuid() != 0)
        return false;
    const std::optional<detail::PasswdEntry> found = detail::passwdOfName(account);
    if (!found || found->uid == 0)
        return false;
    // lchown changes a symbolic link itself and not its target.
    if (::lchown(folder.c_str(), found->uid, found->gid) != 0)
        throw std::filesystem::filesystem_error("chown", folder, std::error_code(errno, std::generic_category()));
    return true;
}

uint64_t monotonicNanoseconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // The seconds are widened before the multiplication. The clock's starting point is arbitrary,
    // so only differences between two results mean anything.
    return static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
}

}  // namespace platform
