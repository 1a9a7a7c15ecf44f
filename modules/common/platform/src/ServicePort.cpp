#include "platform/ServicePort.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "Passwd.h"
#include "platform/Processes.h"
#include "platform/Sockets.h"

namespace platform {

namespace {

// The program that a service of an earlier release runs.
const char* const serviceProgram = "Talvex";

// The kernel's state of a connection request not yet complete (TCP_NEW_SYN_RECV).
const int newSynReceived = 12;

using Words = std::array<uint32_t, 4>;

// Whether a listener of `family` at `address` takes connections to the
// server address `server` (an IPv4 one in its first word when `serverFamily`
// is AF_INET): the same address, its v4-mapped form, or a wildcard.
bool receives(const TcpListener& listener, int serverFamily, const Words& server)
{
    const Words any{0, 0, 0, 0};
    if (serverFamily == AF_INET) {
        if (listener.family == AF_INET)
            return listener.address[0] == server[0] || listener.address[0] == htonl(INADDR_ANY);
        const Words mapped{0, 0, htonl(0xffff), server[0]};
        return listener.address == mapped || listener.address == any;
    }
    return listener.family == AF_INET6 && (listener.address == server || listener.address == any);
}

std::optional<std::string> readLink(const std::string& path)
{
    char target[256];
    const ssize_t length = ::readlink(path.c_str(), target, sizeof target);
    if (length <= 0 || static_cast<size_t>(length) >= sizeof target)
        return std::nullopt;
    return std::string(target, static_cast<size_t>(length));
}

// Whether one of the process's descriptors is the socket of `inode`.
bool holdsSocket(pid_t pid, uint64_t inode)
{
    if (pid <= 0 || inode == 0)
        return false;
    const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    std::unique_ptr<DIR, int (*)(DIR*)> descriptors(::opendir(folder.c_str()), ::closedir);
    if (!descriptors)
        return false;
    const std::string wanted = "socket:[" + std::to_string(inode) + "]";
    while (dirent* entry = ::readdir(descriptors.get())) {
        if (entry->d_name[0] == '.')
            continue;
        const std::optional<std::string> target = readLink(folder + "/" + entry->d_name);
        if (target && *target == wanted)
            return true;
    }
    return false;
}

// The process of `uid` that holds the socket of `inode`, or -1.
pid_t socketProcess(uid_t uid, uint64_t inode)
{
    for (const ProcessEntry& entry : listProcesses()) {
        struct stat info {};
        if (::stat(("/proc/" + std::to_string(entry.pid)).c_str(), &info) != 0 || info.st_uid != uid)
            continue;
        if (holdsSocket(entry.pid, inode))
            return entry.pid;
    }
    return -1;
}

// Whether the process runs the service's program (its executable's name or
// its command name).
bool runsTheProgram(pid_t pid)
{
    if (pid <= 0)
        return false;
    for (const ProcessEntry& entry : listProcesses())
        if (entry.pid == pid)
            return runsProgram(entry, serviceProgram);
    return false;
}

// Names the first of the sockets that another account holds in `holder`;
// false when this account holds them all.
bool heldByAnotherAccount(const std::vector<TcpListener>& sockets, PortHolder& holder)
{
    const uid_t own = ::geteuid();
    for (const TcpListener& socket : sockets)
        if (socket.uid != own) {
            holder.kind = PortHolder::Kind::otherAccount;
            holder.uid = socket.uid;
            return true;
        }
    return false;
}

// Judged by the listeners that take connections to the server address and
// port: another account's, or each of them the service's.
PortHolder byListeners(const std::vector<TcpListener>& listeners, pid_t service, uint16_t port)
{
    PortHolder holder;
    holder.port = port;
    if (listeners.empty() || heldByAnotherAccount(listeners, holder))
        return holder;
    const uid_t own = ::geteuid();
    holder.uid = own;
    for (const TcpListener& listener : listeners)
        if (!holdsSocket(service, listener.inode)) {
            holder.kind = PortHolder::Kind::ownProcess;
            holder.pid = socketProcess(own, listener.inode);
            return holder;
        }
    holder.kind = PortHolder::Kind::service;
    holder.pid = service;
    holder.locked = true;
    return holder;
}

std::vector<TcpListener> listenersFor(int family, const Words& server, uint16_t port)
{
    std::vector<TcpListener> found = findTcpListeners(port);
    found.erase(std::remove_if(found.begin(), found.end(),
                               [&](const TcpListener& listener) { return !receives(listener, family, server); }),
                found.end());
    return found;
}

// Of one look at the kernel's sockets on a port, those that take
// connections to 127.0.0.1, then those that take them to [::1] only.
std::vector<TcpListener> loopbackSockets(const std::vector<TcpListener>& sockets)
{
    const Words loopback4{htonl(INADDR_LOOPBACK), 0, 0, 0};
    const Words loopback6{0, 0, 0, htonl(1)};
    std::vector<TcpListener> found;
    for (const TcpListener& socket : sockets)
        if (receives(socket, AF_INET, loopback4))
            found.push_back(socket);
    for (const TcpListener& socket : sockets)
        if (receives(socket, AF_INET6, loopback6) &&
            std::none_of(found.begin(), found.end(),
                         [&](const TcpListener& known) { return known.inode == socket.inode; }))
            found.push_back(socket);
    return found;
}

Words wordsOf(const sockaddr_storage& address)
{
    Words words{};
    if (address.ss_family == AF_INET)
        words[0] = reinterpret_cast<const sockaddr_in&>(address).sin_addr.s_addr;
    else
        std::memcpy(words.data(), reinterpret_cast<const sockaddr_in6&>(address).sin6_addr.s6_addr, sizeof words);
    return words;
}

uint16_t portOf(const sockaddr_storage& address)
{
    return ntohs(address.ss_family == AF_INET ? reinterpret_cast<const sockaddr_in&>(address).sin_port
                                              : reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
}

}  // namespace

PortHolder connectionHolder(int fd, const std::string& folder)
{
    sockaddr_storage client{}, server{};
    socklen_t clientLength = sizeof client, serverLength = sizeof server;
    PortHolder holder;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&client), &clientLength) != 0 ||
        ::getpeername(fd, reinterpret_cast<sockaddr*>(&server), &serverLength) != 0 ||
        client.ss_family != server.ss_family || (server.ss_family != AF_INET && server.ss_family != AF_INET6))
        return holder;
    holder.port = portOf(server);
    std::optional<TcpSocket> end;
    if (server.ss_family == AF_INET)
        end = findTcpSocket(reinterpret_cast<const sockaddr_in&>(server), reinterpret_cast<const sockaddr_in&>(client));
    else
        end = findTcpSocket(reinterpret_cast<const sockaddr_in6&>(server),
                            reinterpret_cast<const sockaddr_in6&>(client));
    if (!end)
        return holder;
    // A connection request not yet complete is the kernel's (uid 0), and so
    // is an end its program has closed (no inode): the listener that takes a
    // request tells; a closed end is nobody's. An accepted connection has
    // its inode, one in the listener's queue its listener's uid.
    const bool request = end->state == TCP_SYN_RECV || end->state == newSynReceived;
    const bool queued = end->inode == 0 && (end->state == TCP_ESTABLISHED || end->state == TCP_CLOSE_WAIT);
    if (!request && end->inode == 0 && !queued)
        return holder;
    const pid_t service = runningService(folder);
    const uid_t own = ::geteuid();
    if (!request && end->uid != own) {
        holder.kind = PortHolder::Kind::otherAccount;
        holder.uid = end->uid;
        return holder;
    }
    if (!request && end->inode != 0) {
        holder.uid = own;
        if (holdsSocket(service, end->inode)) {
            holder.kind = PortHolder::Kind::service;
            holder.pid = service;
            holder.locked = true;
        } else {
            holder.kind = PortHolder::Kind::ownProcess;
            holder.pid = socketProcess(own, end->inode);
        }
        return holder;
    }
    // Not accepted yet: it waits in its listener's queue.
    return byListeners(listenersFor(server.ss_family, wordsOf(server), holder.port), service, holder.port);
}

PortHolder portHolder(const std::string& folder, uint16_t port)
{
    PortHolder holder;
    holder.port = port;
    const pid_t locked = runningService(folder);
    if (locked > 0) {
        holder.kind = PortHolder::Kind::service;
        holder.uid = ::geteuid();
        holder.pid = locked;
        holder.locked = true;
        return holder;
    }
    const std::vector<TcpListener> listeners = loopbackSockets(findTcpListeners(port));
    if (listeners.empty()) {
        // A socket only bound to the address keeps the port from the service
        // too: another account's is named.
        heldByAnotherAccount(loopbackSockets(findTcpBound(port)), holder);
        return holder;
    }
    // The account's own listener is its service (of an earlier release)
    // when its process runs the program, else a process that keeps the port
    // from it; without one, who does.
    const uid_t own = ::geteuid();
    const auto mine = std::find_if(listeners.begin(), listeners.end(),
                                   [&](const TcpListener& listener) { return listener.uid == own; });
    if (mine == listeners.end()) {
        holder.kind = PortHolder::Kind::otherAccount;
        holder.uid = listeners.front().uid;
        return holder;
    }
    holder.uid = own;
    holder.pid = socketProcess(own, mine->inode);
    holder.kind = runsTheProgram(holder.pid) ? PortHolder::Kind::service : PortHolder::Kind::ownProcess;
    return holder;
}

std::string accountName(uid_t uid)
{
    const std::optional<detail::PasswdEntry> entry = detail::passwdOfUid(uid);
    return entry ? entry->name : std::to_string(uid);
}

std::string describe(const PortHolder& holder)
{
    const std::string port = "port " + std::to_string(holder.port) + " is held by ";
    switch (holder.kind) {
    case PortHolder::Kind::otherAccount:
        return port + "a program of account " + accountName(holder.uid) + " (uid " + std::to_string(holder.uid) + ")";
    case PortHolder::Kind::ownProcess:
        return port + (holder.pid > 0 ? "process " + std::to_string(holder.pid) : std::string("a process")) +
               " of yours, which is not the service";
    default:
        return {};
    }
}

}  // namespace platform
