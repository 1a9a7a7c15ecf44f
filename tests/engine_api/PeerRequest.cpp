// A client that another account runs against the service: sends the bytes of
// a file on one connection, optionally from a given local port, and prints
// what came back. Links nothing of the project, so that it runs from any folder.
//
//   peer_request <service port> <local port or 0> <request file>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::cerr << "usage: peer_request <service port> <local port or 0> <request file>\n";
        return 2;
    }
    std::ifstream file(argv[3], std::ios::binary);
    const std::string request((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (!file.good() && !file.eof()) {
        std::cerr << "cannot read " << argv[3] << "\n";
        return 2;
    }
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    local.sin_port = htons(static_cast<uint16_t>(std::atoi(argv[2])));
    if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        std::perror("bind");
        return 3;
    }
    sockaddr_in service{};
    service.sin_family = AF_INET;
    service.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    service.sin_port = htons(static_cast<uint16_t>(std::atoi(argv[1])));
    if (connect(fd, reinterpret_cast<sockaddr*>(&service), sizeof service) != 0) {
        std::perror("connect");
        return 3;
    }
    if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
        std::perror("send");
        return 3;
    }
    // The request asks for "Connection: close": the reply ends with the connection.
    std::string reply;
    pollfd wait{fd, POLLIN, 0};
    char buffer[4096];
    while (poll(&wait, 1, 20000) > 0) {
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        reply.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    std::cout << reply;
    return 0;
}
