// The reader of the kernel's socket-table answer (sock_diag), fed with
// answers built from the input: entries of the asked four-tuple, of its
// v4-mapped form, of other tuples, with inode 0 and every state; error
// messages with any code, cut short or whole; messages of other types;
// raw bytes. Oracle, from the netlink and sock_diag protocol: the first
// whole error message or whole entry decides (an error without its code is
// no answer; ENOENT means no socket); an entry is the socket asked for when
// its ports and its addresses are those asked (or their v4-mapped forms, for
// an IPv4 tuple answered by an IPv6 socket); its uid is a program's only
// while it has an inode and is in a state of a connection (not LISTEN,
// SYN-RECV, TIME-WAIT, nor one the kernel names no connection by); no
// deciding message is no answer. After raw bytes nothing is predicted.
// Input: one byte of flags (bit 0: an IPv6 tuple), the tuple (addresses of 4
// or 16 bytes, ports of 2), then messages, each a kind byte and its fields.
#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "platform/Platform.h"
#include "platform/Sockets.h"

namespace {

class Input {
public:
    Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool empty() const { return at_ >= size_; }
    uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    uint32_t word()
    {
        uint32_t value = 0;
        for (int i = 0; i < 4; ++i)
            value = value << 8 | byte();
        return value;
    }
    void bytes(void* target, size_t count)
    {
        auto* out = static_cast<uint8_t*>(target);
        for (size_t i = 0; i < count; ++i)
            out[i] = byte();
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

// The states in which a socket is a connection of the program holding it.
bool connectionState(int state)
{
    switch (state) {
    case TCP_ESTABLISHED:
    case TCP_SYN_SENT:
    case TCP_FIN_WAIT1:
    case TCP_FIN_WAIT2:
    case TCP_CLOSE:
    case TCP_CLOSE_WAIT:
    case TCP_LAST_ACK:
    case TCP_CLOSING:
        return true;
    default:
        return false;
    }
}

struct Expected {
    bool known = false;   // a whole error or entry came before any raw bytes
    bool throws = false;
    std::optional<platform::TcpSocket> socket;
};

void appendMessage(std::string& answer, uint16_t type, const std::string& payload, size_t length)
{
    nlmsghdr header{};
    header.nlmsg_len = static_cast<uint32_t>(length);
    header.nlmsg_type = type;
    header.nlmsg_seq = 1;
    std::string message(reinterpret_cast<const char*>(&header), sizeof header);
    message += payload;
    message.resize(length < sizeof header ? sizeof header : length);
    message.resize(NLMSG_ALIGN(message.size()));
    answer += message;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Input input(data, size);
    const bool ipv6 = input.byte() & 1;
    const size_t addressSize = ipv6 ? 16 : 4;
    uint8_t local[16] = {}, remote[16] = {};
    input.bytes(local, addressSize);
    uint16_t localPort, remotePort;
    input.bytes(&localPort, 2);
    input.bytes(remote, addressSize);
    input.bytes(&remotePort, 2);
    // The addresses as an entry holds them: four words.
    uint8_t localWords[16] = {}, remoteWords[16] = {}, localMapped[16] = {}, remoteMapped[16] = {};
    std::memcpy(localWords, local, addressSize);
    std::memcpy(remoteWords, remote, addressSize);
    localMapped[10] = localMapped[11] = remoteMapped[10] = remoteMapped[11] = 0xff;
    std::memcpy(localMapped + 12, local, 4);
    std::memcpy(remoteMapped + 12, remote, 4);

    std::string answer;
    Expected expected;
    bool raw = false;
    for (int messages = 0; !input.empty() && messages < 16; ++messages) {
        const uint8_t kind = input.byte();
        const bool decides = !raw && !expected.known;
        switch (kind % 5) {
        case 0: {  // an entry, whole or cut short
            inet_diag_msg entry{};
            const uint8_t shape = input.byte();
            const bool mapped = !ipv6 && (shape & 1);
            entry.idiag_family = mapped || ipv6 ? AF_INET6 : AF_INET;
            if (shape & 2)
                entry.idiag_family = input.byte();
            entry.idiag_state = input.byte();
            entry.idiag_uid = input.word();
            entry.idiag_inode = (shape & 4) ? 0 : input.word();
            std::memcpy(entry.id.idiag_src, mapped ? localMapped : localWords, 16);
            std::memcpy(entry.id.idiag_dst, mapped ? remoteMapped : remoteWords, 16);
            if (shape & 8)
                reinterpret_cast<uint8_t*>(entry.id.idiag_src)[input.byte() % 16] ^= 1 + input.byte() % 255;
            if (shape & 16)
                reinterpret_cast<uint8_t*>(entry.id.idiag_dst)[input.byte() % 16] ^= 1 + input.byte() % 255;
            entry.id.idiag_sport = localPort;
            entry.id.idiag_dport = remotePort;
            if (shape & 32)
                entry.id.idiag_sport ^= static_cast<uint16_t>(1 + input.byte());
            if (shape & 64)
                entry.id.idiag_dport ^= static_cast<uint16_t>(1 + input.byte());
            const size_t whole = NLMSG_LENGTH(sizeof entry);
            const size_t length = (shape & 128) ? NLMSG_HDRLEN + input.byte() % sizeof entry : whole;
            appendMessage(answer, SOCK_DIAG_BY_FAMILY,
                          std::string(reinterpret_cast<const char*>(&entry), sizeof entry), length);
            if (decides && length == whole) {
                expected.known = true;
                const int family = ipv6 ? AF_INET6 : AF_INET;
                const bool exact = entry.idiag_family == family &&
                                   std::memcmp(entry.id.idiag_src, localWords, 16) == 0 &&
                                   std::memcmp(entry.id.idiag_dst, remoteWords, 16) == 0;
                const bool viaMapped = !ipv6 && entry.idiag_family == AF_INET6 &&
                                       std::memcmp(entry.id.idiag_src, localMapped, 16) == 0 &&
                                       std::memcmp(entry.id.idiag_dst, remoteMapped, 16) == 0;
                if ((exact || viaMapped) && entry.id.idiag_sport == localPort && entry.id.idiag_dport == remotePort) {
                    platform::TcpSocket socket;
                    socket.uid = entry.idiag_uid;
                    socket.inode = entry.idiag_inode;
                    socket.state = entry.idiag_state;
                    socket.established = entry.idiag_state == TCP_ESTABLISHED;
                    socket.full = entry.idiag_inode != 0 && connectionState(entry.idiag_state);
                    expected.socket = socket;
                }
            }
            break;
        }
        case 1: {  // an error message, whole or without all of its code
            const uint8_t shape = input.byte();
            uint32_t bits = input.word();
            if (shape & 1)
                bits = static_cast<uint32_t>(-ENOENT);
            if (shape & 2)
                bits = static_cast<uint32_t>(INT_MIN);
            int code;
            std::memcpy(&code, &bits, sizeof code);
            nlmsgerr failure{};
            failure.error = code;
            const size_t whole = NLMSG_LENGTH(sizeof failure);
            const size_t length = (shape & 4) ? NLMSG_HDRLEN + (shape >> 3) % 4 : whole;
            appendMessage(answer, NLMSG_ERROR, std::string(reinterpret_cast<const char*>(&failure), sizeof failure),
                          length);
            if (decides) {
                expected.known = true;
                expected.throws = length < NLMSG_LENGTH(sizeof(int)) || code != -ENOENT;
            }
            break;
        }
        case 2: {  // a message of another type
            const uint16_t type = static_cast<uint16_t>(input.byte() | input.byte() << 8);
            if (type == NLMSG_ERROR || type == SOCK_DIAG_BY_FAMILY)
                break;
            std::string payload(input.byte() % 96, '\0');
            input.bytes(payload.data(), payload.size());
            appendMessage(answer, type, payload, NLMSG_HDRLEN + payload.size());
            break;
        }
        default: {  // raw bytes: whatever they make of the answer
            std::string bytes(input.byte() % 64, '\0');
            input.bytes(bytes.data(), bytes.size());
            answer += bytes;
            raw = true;
            break;
        }
        }
    }

    std::optional<platform::TcpSocket> found;
    bool threw = false;
    try {
        if (ipv6) {
            sockaddr_in6 own{}, peer{};
            own.sin6_family = peer.sin6_family = AF_INET6;
            std::memcpy(&own.sin6_addr, local, 16);
            std::memcpy(&peer.sin6_addr, remote, 16);
            own.sin6_port = localPort;
            peer.sin6_port = remotePort;
            found = platform::readTcpSocketAnswer(answer.data(), answer.size(), own, peer);
        } else {
            sockaddr_in own{}, peer{};
            own.sin_family = peer.sin_family = AF_INET;
            std::memcpy(&own.sin_addr, local, 4);
            std::memcpy(&peer.sin_addr, remote, 4);
            own.sin_port = localPort;
            peer.sin_port = remotePort;
            found = platform::readTcpSocketAnswer(answer.data(), answer.size(), own, peer);
        }
    } catch (const platform::Error&) {
        threw = true;
    }
    if (found)
        FUZZ_CHECK(!found->full || (found->inode != 0 && connectionState(found->state)),
                   "a socket without inode or connection taken as a program's, state " + std::to_string(found->state));
    if (!expected.known) {
        if (!raw)
            FUZZ_CHECK(threw, "an answer without entry or error was read as one");
        return 0;
    }
    FUZZ_CHECK(threw == expected.throws, std::string(threw ? "threw" : "did not throw") + " on " +
                                             fuzz::quoted(answer));
    if (threw)
        return 0;
    FUZZ_CHECK(found.has_value() == expected.socket.has_value(),
               std::string(found ? "a socket" : "no socket") + " read from " + fuzz::quoted(answer));
    if (found) {
        FUZZ_CHECK(found->uid == expected.socket->uid && found->inode == expected.socket->inode &&
                       found->state == expected.socket->state,
                   "another entry's fields read");
        FUZZ_CHECK(found->established == expected.socket->established && found->full == expected.socket->full,
                   "state " + std::to_string(found->state) + " inode " + std::to_string(found->inode) +
                       " read as full " + std::to_string(found->full));
    }
    return 0;
}
