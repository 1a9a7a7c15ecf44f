/*
 * Answers questions about processes and IPv4 TCP sockets by reading Linux's /proc directly.
 * tcpSocketInode scans the kernel's connection table for an established socket and yields its
 * inode, which holdsSocket can then look for among a process's descriptors. parsePid turns text
 * into the id that the process functions take. Each call reads /proc again, and an unreadable
 * entry gives an empty optional or false.
 */
#include "Process.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

namespace crypto::authentication::process {

namespace {

std::string procPath(pid_t pid, const std::string& rest = "")
{
    return "/proc/" + std::to_string(pid) + rest;
}

std::optional<std::string> readLink(const std::string& path)
{
    std::vector<char> buffer(PATH_MAX + 1);
    const ssize_t length = readlink(path.c_str(), buffer.data(), buffer.size() - 1);
    if (length < 0)
        return std::nullopt;
    return std::string(buffer.data(), static_cast<size_t>(length));
}

// "0100007F:1F90" to the address in network order and the port.
bool parseEndpoint(const std::string& text, uint32_t& address, uint16_t& port)
{
    // Eight hex digits, a colon and four hex digits make 13 characters; any other shape is refused
    // before conversion.
    const size_t colon = text.find(':');
    if (colon != 8 || text.size() != 13)
        return false;
    try {
        // The kernel prints the address as the raw 32-bit word: read back, it
        // is the in_addr value in network order again.
        address = static_cast<uint32_t>(std::stoul(text.substr(0, colon), nullptr, 16));
        // The port is printed as a plain number, so 1F90 becomes 8080 in host order and needs no
        // ntohs, unlike the address.
        port = static_cast<uint16_t>(std::stoul(text.substr(colon + 1), nullptr, 16));
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

}  // namespace

std::optional<pid_t> parsePid(const std::string& text)
{
    if (text.empty() || text.size() > 10 || text[0] == '0')
        return std::nullopt;
    long long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    // Ten digits can still be too large: 2147483648 passes the length test and is refused here,
    // which keeps the cast below from changing the value.
    if (value > INT_MAX)
        return std::nullopt;
    return static_cast<pid_t>(value);
}

bool procAvailable()
{
    struct stat info {};
    return stat("/proc/self", &info) == 0;
}

std::optional<uid_t> owner(pid_t pid)
{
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
    // "/opt/app/tool (deleted)" is first cut to "/opt/app/tool" and then to "tool". The suffix has
    // to go before the name is split off, and the size test keeps the subtraction from wrapping.
    const std::string deleted = " (deleted)";
    // A program whose file was replaced while it runs keeps its name.
    if (target->size() > deleted.size() && target->compare(target->size() - deleted.size(), deleted.size(), deleted) == 0)
        target->resize(target->size() - deleted.size());
    const size_t slash = target->rfind('/');
    return slash == std::string::npos ? *target : target->substr(slash + 1);
}

std::optional<uint64_t> tcpSocketInode(const std::string& address, uint16_t port, uint16_t remotePort)
{
    in_addr wanted{};
    // inet_pton stores the address in network order, the same form parseEndpoint yields, so the
    // two words can be compared without conversion.
    if (inet_pton(AF_INET, address.c_str(), &wanted) != 1)
        return std::nullopt;
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);  // the heading
    while (std::getline(table, line)) {
        // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout;
        uint64_t inode = 0;
        // Extraction splits on blanks only, so a colon-joined pair such as tx_queue:rx_queue
        // counts as one field and the inode is the tenth. A shorter line fails the read and is
        // skipped.
        if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode))
            continue;
        uint32_t localAddress = 0, remoteAddress = 0;
        uint16_t localPort = 0, foundRemotePort = 0;
        if (!parseEndpoint(local, localAddress, localPort) || !parseEndpoint(remote, remoteAddress, foundRemotePort))
            continue;
        // State 01 is an established connection.
        if (state == "01" && localAddress == wanted.s_addr && localPort == port && foundRemotePort == remotePort &&
            inode != 0)
            return inode;
    }
    // Also reached when the table cannot be opened, because the first getline then fails and the
    // loop never starts.
    return std::nullopt;
}

bool holdsSocket(pid_t pid, uint64_t inode)
{
    const std::string folder = procPath(pid, "/fd");
    std::unique_ptr<DIR, int (*)(DIR*)> descriptors(opendir(folder.c_str()), closedir);
    if (!descriptors)
        return false;
    // The whole link text is compared, brackets included, so inode 123 does not match
    // "socket:[1234]".
    const std::string wanted = "socket:[" + std::to_string(inode) + "]";
    while (dirent* entry = readdir(descriptors.get())) {
        if (entry->d_name[0] == '.')
            continue;
        std::optional<std::string> target = readLink(folder + "/" + entry->d_name);
        if (target && *target == wanted)
            return true;
    }
    return false;
}

}  // namespace crypto::authentication::process
