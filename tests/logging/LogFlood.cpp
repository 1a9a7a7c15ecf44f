// A client that another account runs against the service to fill its log:
// for the given seconds it sends, over kept-alive connections, requests that
// carry no accepted token (protected routes without a token or with an
// unknown one, a refused log-in, the routes that need none, a method a
// resource lacks), each with many headers, and prints how many were answered.
// Links nothing of the project, so that it runs from any folder.
//
//   log_flood <service port> <seconds>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::string request(const std::string& method, const std::string& path, const std::string& extra,
                    const std::string& body, uint16_t port)
{
    std::string text = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" + extra;
    // Many long headers: the dump of such a request is large.
    for (int i = 0; i < 40; ++i)
        text += "X-Filler-" + std::to_string(i) + ": " + std::string(100, 'f') + "\r\n";
    return text + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

int connectTo(uint16_t port)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in service{};
    service.sin_family = AF_INET;
    service.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    service.sin_port = htons(port);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&service), sizeof service) == 0)
        return fd;
    if (fd >= 0)
        close(fd);
    return -1;
}

// Reads one reply (its header and the body its Content-Length gives); false
// when the connection ended or nothing came within 5 s.
bool readReply(int fd)
{
    std::string received;
    char buffer[8192];
    for (;;) {
        pollfd wait{fd, POLLIN, 0};
        if (poll(&wait, 1, 5000) <= 0)
            return false;
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return false;
        received.append(buffer, static_cast<size_t>(n));
        const size_t end = received.find("\r\n\r\n");
        if (end == std::string::npos)
            continue;
        size_t length = 0;
        const size_t at = received.find("Content-Length: ");
        if (at != std::string::npos && at < end)
            length = std::strtoul(received.c_str() + at + 16, nullptr, 10);
        if (received.size() >= end + 4 + length)
            return true;
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: log_flood <service port> <seconds>\n");
        return 2;
    }
    const auto port = static_cast<uint16_t>(std::atoi(argv[1]));
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(std::atoi(argv[2]));
    const std::string identity =
        "{\"systemUserName\":\"someone\",\"systemUserId\":\"1\",\"processId\":\"1\",\"processName\":\"x\"}";
    const std::vector<std::string> requests = {
        request("POST", "/api/engine/hash/streebog256", "", "{}", port),
        request("GET", "/api/kmanager/domestic/keys", "authToken: " + std::string(64, 'A') + "\r\n", "", port),
        request("GET", "/api/authenticate/user", "", "", port),
        request("POST", "/api/authenticate/user", "", identity, port),
        request("GET", "/api/version", "", "", port),
        request("POST", "/api/selftest", "", "[\"core\"]", port),
        request("PUT", "/api/version", "", "", port),
    };
    long answered = 0;
    int fd = -1;
    for (size_t next = 0; std::chrono::steady_clock::now() < end; next = (next + 1) % requests.size()) {
        if (fd < 0 && (fd = connectTo(port)) < 0)
            break;
        const std::string& bytes = requests[next];
        if (send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size()) ||
            !readReply(fd)) {
            close(fd);
            fd = -1;
            continue;
        }
        ++answered;
    }
    if (fd >= 0)
        close(fd);
    std::printf("answered %ld\n", answered);
    return answered > 0 ? 0 : 1;
}
