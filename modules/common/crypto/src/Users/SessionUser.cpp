/*
 * Holds what a client claims about its account and process, and checks those claims against the
 * running system. fromObject fills the fields as text, and the checks parse the process id anew
 * each time they run. isCurrent compares account names, isAlive the process's owner and program,
 * and holdsConnection ties the process to a TCP connection. The process checks measure against
 * this program's effective uid, so a process of another account does not pass.
 */
#include "Users/SessionUser.h"

#include <unistd.h>

#include <cwctype>

#include <easylogging++.h>

#include "PeerProcess.h"
#include "Templates.h"
#include "exceptions/Exceptions.h"
#include "platform/Platform.h"

namespace crypto::authentication {

namespace {

std::wstring lowered(const std::string& text)
{
    std::wstring wide = platform::widenText(text, platform::codePageUtf8);
    for (wchar_t& c : wide)
        c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    return wide;
}

}  // namespace

User User::fromObject(const Dict& object)
{
    User user;
    user.systemUserName = Json::plainText("systemUserName", Json::get(object, "systemUserName").text);
    user.systemUserId = Json::plainText("systemUserId", Json::get(object, "systemUserId").text);
    user.processId = Json::plainText("processId", Json::get(object, "processId").text);
    user.processName = Json::plainText("processName", Json::get(object, "processName").text);
    // The pin is read only when present; the four fields above are fetched unconditionally.
    if (object.count("pin") != 0)
        user.pin = Json::plainText("pin", Json::get(object, "pin").text);
    return user;
}

std::any User::to_json() const
{
    // The pin is left out, so a user serialised here and read back by fromObject carries none.
    return Dict{{"processId", String{processId, {}}},
                {"processName", String{processName, {}}},
                {"systemUserId", String{systemUserId, {}}},
                {"systemUserName", String{systemUserName, {}}}};
}

bool User::isCurrent() const
{
    // Both names are lowered, so "Alice" and "ALICE" count as the same account.
    const std::wstring current = lowered(templates::variables::CurrentUserName().value());
    const std::wstring claimed = lowered(systemUserName);
    if (current == claimed)
        return true;
    LOG(WARNING) << "current user name is `" << platform::narrowText(current, platform::codePageUtf8) << "`, not `"
                 << exceptions::excerpt(platform::narrowText(claimed, platform::codePageUtf8)) << "`";
    return false;
}

namespace {

std::string lastPart(const std::string& name)
{
    // Lets a client send a bare file name or a full path: "/usr/bin/app" and "app" both give
    // "app".
    const size_t slash = name.rfind('/');
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

}  // namespace

std::optional<pid_t> User::pid() const
{
    return process::parsePid(processId);
}

bool User::isAlive() const
{
    // Without /proc each test below would fail as if the process were gone; throwing keeps the two
    // cases apart.
    if (!process::procAvailable())
        throw exceptions::authentication::InvalidHandleValue();
    const std::optional<pid_t> pid = process::parsePid(processId);
    if (!pid)
        return false;
    const std::optional<uid_t> uid = process::owner(*pid);
    if (!uid || *uid != geteuid())
        return false;
    const std::optional<std::string> running = process::executableName(*pid);
    // Unlike the account name, the program name must match exactly, case included.
    return running && *running == lastPart(processName);
}

std::string User::refusedProof() const
{
    // Call this only after isAlive has returned false. It reads the process again but does not
    // compare the names, so a matching process would still be reported as a mismatch.
    const std::optional<pid_t> pid = process::parsePid(processId);
    const std::optional<uid_t> uid = pid ? process::owner(*pid) : std::nullopt;
    const std::string shownId = exceptions::excerpt(processId);
    // Another account's process is not described.
    if (!uid || *uid != geteuid())
        return "no process " + shownId + " of this account runs";
    const std::optional<std::string> running = process::executableName(*pid);
    if (!running)
        return "the program of process " + shownId + " cannot be read";
    return "process " + shownId + " runs `" + *running + "`, not `" + exceptions::excerpt(lastPart(processName)) +
           "`: processName must be the file name of its program (/proc/" + shownId + "/exe)";
}

bool User::holdsConnection(const std::string& peerAddress, uint16_t peerPort, const std::string& serverAddress,
                           uint16_t serverPort) const
{
    const std::optional<pid_t> pid = process::parsePid(processId);
    if (!pid)
        return false;
    // Passing geteuid() as the owner means a peer socket of another account gives no inode, and
    // the claim fails before any descriptor is read.
    const std::optional<uint64_t> inode =
        process::peerSocketInode(peerAddress, peerPort, serverAddress, serverPort, geteuid());
    return inode && process::holdsSocket(*pid, *inode);
}

std::vector<pid_t> connectionHolders(const std::string& peerAddress, uint16_t peerPort,
                                     const std::string& serverAddress, uint16_t serverPort)
{
    const std::optional<uint64_t> inode =
        process::peerSocketInode(peerAddress, peerPort, serverAddress, serverPort, geteuid());
    // An empty result can mean that no matching socket was found or that no process was seen
    // holding it.
    if (!inode)
        return {};
    return process::socketHolders(*inode, geteuid());
}

std::string User::describe() const
{
    return "[" + systemUserName + ", " + processName + ", " + processId + "]";
}

}  // namespace crypto::authentication
