/*
 * Talks to a server on loopback in two ways: through libcurl, which yields a parsed status,
 * headers and body, and through bare sockets, which send the caller's bytes as they are and return
 * the text that came back. On the libcurl path, callbacks write straight into the Reply being
 * built and read from a cursor over the request's body, so both must outlive the transfer. The
 * socket paths share one read loop that ends at a close, an error or a quiet spell, so a peer that
 * keeps its connection open costs the caller the full timeout.
 */
#include "HttpClient.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "TimeScale.h"

namespace testhttp {

namespace {

// One body may arrive in many calls, so each piece is appended. Returning anything but the full
// byte count makes libcurl abort the transfer with a write error.
size_t collectBody(char* data, size_t size, size_t count, void* target)
{
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

size_t collectHeader(char* data, size_t size, size_t count, void* target)
{
    // One header line per call, without a terminating zero: "Content-Type: text/plain\r\n" is
    // stored as "content-type" with "text/plain". A line with no colon, such as the blank one that
    // ends the headers, stores nothing, and a repeated name keeps its last value.
    std::string line(data, size * count);
    const size_t colon = line.find(':');
    if (colon != std::string::npos) {
        std::string name = line.substr(0, colon);
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(' '));
        while (!value.empty() && (value.back() == '\r' || value.back() == '\n'))
            value.pop_back();
        (*static_cast<std::map<std::string, std::string>*>(target))[name] = value;
    }
    return size * count;
}

// A cursor over a borrowed body: `at` counts the bytes already handed out and never passes the
// body's size.
struct Upload {
    const std::string* body;
    size_t at;
};

size_t readBody(char* buffer, size_t size, size_t count, void* source)
{
    auto* upload = static_cast<Upload*>(source);
    // A 10-byte body read through a 4-byte buffer gives 4, 4, 2 and then 0, and 0 is what tells
    // libcurl that the upload is complete.
    const size_t n = std::min(size * count, upload->body->size() - upload->at);
    std::memcpy(buffer, upload->body->data() + upload->at, n);
    upload->at += n;
    return n;
}

// What the peer sends on `fd` until it closes or `timeoutMs` (scaled)
// passes between bytes.
std::string readUntilClosed(int fd, int timeoutMs)
{
    std::string received;
    pollfd wait{fd, POLLIN, 0};
    char buffer[4096];
    // A timeout (0) or a poll error (-1) ends the loop, and what came before it is still returned.
    while (poll(&wait, 1, timeoutMs * testsupport::timeScale()) > 0) {
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        received.append(buffer, static_cast<size_t>(n));
    }
    return received;
}

// The bytes written whole on a fresh connection to `peer`, then what came
// back; "" when the connection or the write failed.
std::string exchangeWith(const sockaddr* peer, socklen_t length, const std::string& bytes, int timeoutMs)
{
    const int fd = socket(peer->sa_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    std::string received;
    // MSG_NOSIGNAL turns a write to a closed connection into an error result; without it SIGPIPE
    // would end the test process.
    if (connect(fd, peer, length) == 0 &&
        ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size()))
        received = readUntilClosed(fd, timeoutMs);
    close(fd);
    return received;
}

}  // namespace

std::string Reply::header(const std::string& lowerName) const
{
    auto found = headers.find(lowerName);
    return found == headers.end() ? std::string() : found->second;
}

Reply send(uint16_t port, const Request& request)
{
    Reply reply;
    CURL* curl = curl_easy_init();
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + request.path;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // This changes only the method word; how the body is sent or awaited is set by the options
    // further down. HEAD therefore needs NOBODY too, or libcurl would wait for a body that never
    // comes.
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    // A reply may take a while: the instrumented service digests its own programs slowly.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L * testsupport::timeScale());
    // Keeps proxy settings in the environment from diverting loopback requests.
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collectBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, collectHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &reply.headers);
    if (request.method == "HEAD")
        curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    Upload upload{&request.body, 0};
    curl_slist* headers = nullptr;
    for (const std::string& header : request.headers)
        headers = curl_slist_append(headers, header.c_str());
    // A name with no value removes the header libcurl would add by itself, so an upload does not
    // pause for a "100 Continue".
    headers = curl_slist_append(headers, "Expect:");
    if (request.chunked) {
        headers = curl_slist_append(headers, "Transfer-Encoding: chunked");
        curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(curl, CURLOPT_READFUNCTION, readBody);
        curl_easy_setopt(curl, CURLOPT_READDATA, &upload);
    } else if (!request.body.empty()) {
        // libcurl keeps this pointer without copying, so the request must stay alive until the
        // transfer ends. The explicit size lets the body hold zero bytes.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    }
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    const CURLcode code = curl_easy_perform(curl);
    // A status such as 404 is still CURLE_OK here; `error` is filled only when the transfer itself
    // failed.
    if (code == CURLE_OK)
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
    else
        reply.error = curl_easy_strerror(code);
    // The handle refers to this list during the transfer, so it is freed only afterwards.
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return reply;
}

std::string raw(uint16_t port, const std::string& bytes, const std::string& source, int timeoutMs)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return "";
    if (!source.empty()) {
        // The port stays 0, so the kernel picks a free one and only the address is fixed, such as
        // 127.0.0.2.
        sockaddr_in local{};
        local.sin_family = AF_INET;
        inet_pton(AF_INET, source.c_str(), &local.sin_addr);
        bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
    }
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(port);
    inet_pton(AF_INET, "127.0.0.1", &peer.sin_addr);
    std::string received;
    if (connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof peer) == 0) {
        ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        received = readUntilClosed(fd, timeoutMs);
    }
    close(fd);
    return received;
}

std::string exchange(uint16_t port, const std::string& bytes, int timeoutMs)
{
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(port);
    peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return exchangeWith(reinterpret_cast<const sockaddr*>(&peer), sizeof peer, bytes, timeoutMs);
}

std::string exchangeOverIpv6(uint16_t port, const std::string& bytes, int timeoutMs)
{
    sockaddr_in6 peer{};
    peer.sin6_family = AF_INET6;
    peer.sin6_port = htons(port);
    peer.sin6_addr = in6addr_loopback;
    return exchangeWith(reinterpret_cast<const sockaddr*>(&peer), sizeof peer, bytes, timeoutMs);
}

}  // namespace testhttp
