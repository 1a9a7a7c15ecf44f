/*
 * Links a TCP connection to the local processes that hold it, using Linux's /proc and a socket
 * lookup from the platform layer. peerSocketInode turns the two endpoints into a socket inode, and
 * holdsSocket and socketHolders then search the descriptor links of processes for that inode.
 * Nothing is cached here, so two successive calls can see different states of the system. A failed
 * read of /proc comes back as an empty optional, false or an empty list.
 */
#include "PeerProcess.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <fstream>
#include <memory>
#include <vector>

#include "platform/Sockets.h"

namespace crypto::authentication::process {

namespace {

std::string procPath(pid_t pid, const std::string& rest = "")
{
    return "/proc/" + std::to_string(pid) + rest;
}

std::optional<std::string> readLink(const std::string& path)
{
    std::vector<char> buffer(PATH_MAX + 1);
    // readlink writes no terminating null, so the string is built from the returned length and not
    // from the buffer's content alone.
    const ssize_t length = readlink(path.c_str(), buffer.data(), buffer.size() - 1);
    if (length < 0)
        return std::nullopt;
    return std::string(buffer.data(), static_cast<size_t>(length));
}

}  // namespace

std::optional<pid_t> parsePid(const std::string& text)
{
    // The first-character test refuses "0" and "007" alike, so one id has exactly one accepted
    // text. Ten digits are enough for INT_MAX and keep the sum below far inside long long.
    if (text.empty() || text.size() > 10 || text[0] == '0')
        return std::nullopt;
    long long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (value > INT_MAX)
        return std::nullopt;
    return static_cast<pid_t>(value);
}

bool procAvailable()
{
    struct stat info {};
    return stat("/proc/self", &info) == 0;
}

bool isProcess(pid_t pid)
{
    std::ifstream status(procPath(pid, "/status"));
    const std::string field = "Tgid:";
    for (std::string line; std::getline(status, line);) {
        if (line.compare(0, field.size(), field) != 0)
            continue;
        const size_t digits = line.find_first_not_of(" \t", field.size());
        // For a thread 1240 of process 1234 the line reads "Tgid: 1234"; 1234 differs from 1240,
        // so the answer is false.
        const std::optional<pid_t> group = parsePid(digits == std::string::npos ? "" : line.substr(digits));
        return group && *group == pid;
    }
    return false;
}

std::optional<uid_t> owner(pid_t pid)
{
    // The stat below would also succeed for a thread id, so thread ids have to be ruled out first.
    if (!isProcess(pid))
        return std::nullopt;
    struct stat info {};
    if (stat(procPath(pid).c_str(), &info) != 0)
        return std::nullopt;
    return info.st_uid;
}

std::optional<std::string> executableName(pid_t pid)
{
    std::optional<std::string> target = readLink(procPath(pid, "/exe"));
    if (!target)
        return std::nullopt;
    const std::string deleted = " (deleted)";
    // A program whose file was replaced while it runs keeps its name.
    if (target->size() > deleted.size() && target->compare(target->size() - deleted.size(), deleted.size(), deleted) == 0)
        target->resize(target->size() - deleted.size());
    const size_t slash = target->rfind('/');
    return slash == std::string::npos ? *target : target->substr(slash + 1);
}

std::optional<uint64_t> peerSocketInode(const std::string& peerAddress, uint16_t peerPort,
                                        const std::string& serverAddress, uint16_t serverPort, uid_t owner)
{
    // The peer's end of the connection: its own address is the peer's.
    std::optional<platform::TcpSocket> socket;
    sockaddr_in peer{}, server{};
    sockaddr_in6 peer6{}, server6{};
    peer.sin_family = server.sin_family = AF_INET;
    peer6.sin6_family = server6.sin6_family = AF_INET6;
    peer.sin_port = peer6.sin6_port = htons(peerPort);
    server.sin_port = server6.sin6_port = htons(serverPort);
    if (inet_pton(AF_INET, peerAddress.c_str(), &peer.sin_addr) == 1 &&
        inet_pton(AF_INET, serverAddress.c_str(), &server.sin_addr) == 1)
        socket = platform::findTcpSocket(peer, server);
    else if (inet_pton(AF_INET6, peerAddress.c_str(), &peer6.sin6_addr) == 1 &&
             inet_pton(AF_INET6, serverAddress.c_str(), &server6.sin6_addr) == 1)
        socket = platform::findTcpSocket(peer6, server6);
    else
        return std::nullopt;
    // Inode 0 marks a socket that no open file refers to, so no descriptor link could ever match
    // it.
    if (!socket || !socket->established || socket->uid != owner || socket->inode == 0)
        return std::nullopt;
    return socket->inode;
}

bool holdsSocket(pid_t pid, uint64_t inode)
{
    if (!isProcess(pid))
        return false;
    const std::string folder = procPath(pid, "/fd");
    std::unique_ptr<DIR, int (*)(DIR*)> descriptors(opendir(folder.c_str()), closedir);
    if (!descriptors)
        return false;
    const std::string wanted = "socket:[" + std::to_string(inode) + "]";
    while (dirent* entry = readdir(descriptors.get())) {
        if (entry->d_name[0] == '.')
            continue;
        // A descriptor may be closed between readdir and this read; the link is then unreadable
        // and the entry is passed over.
        std::optional<std::string> target = readLink(folder + "/" + entry->d_name);
        if (target && *target == wanted)
            return true;
    }
    return false;
}

std::vector<pid_t> socketHolders(uint64_t inode, uid_t owner)
{
    std::vector<pid_t> holders;
    std::unique_ptr<DIR, int (*)(DIR*)> processes(opendir("/proc"), closedir);
    if (!processes || inode == 0)
        return holders;
    while (dirent* entry = readdir(processes.get())) {
        // Entries such as "self" or "net" are not decimal ids, so parsePid filters them out.
        const std::optional<pid_t> pid = parsePid(entry->d_name);
        struct stat info {};
        if (!pid || stat(procPath(*pid).c_str(), &info) != 0 || info.st_uid != owner)
            continue;
        // Runs after the cheap uid test, so descriptor folders are opened only for processes of
        // the wanted owner.
        if (holdsSocket(*pid, inode))
            holders.push_back(*pid);
    }
    // readdir promises no order, so the ascending order has to be made here.
    std::sort(holders.begin(), holders.end());
    return holders;
}

}  // namespace crypto::authentication::process
