// A desktop session's client: logs in to the service on a port as itself
// (its own process id and name, no PRNG password, so that the service asks
// in its window), or sends one request with a token, and prints the reply's
// status and body.
//
//   session_client <port>
//   session_client <port> <method> <path> <token> <body>
#include <cstdio>
#include <cstdlib>

#include "HttpClient.h"
#include "SessionSupport.h"

int main(int argc, char** argv)
{
    if (argc != 2 && argc != 6) {
        std::fprintf(stderr, "usage: session_client <port> [<method> <path> <token> <body>]\n");
        return 2;
    }
    testhttp::Request request;
    if (argc == 2) {
        request.method = "POST";
        request.path = "/api/authenticate/user";
        request.body = sessiontest::ownIdentity();
    } else {
        request.method = argv[2];
        request.path = argv[3];
        request.headers = {std::string("authToken: ") + argv[4], "Content-Type: text/json"};
        request.body = argv[5];
    }
    const testhttp::Reply reply = testhttp::send(static_cast<uint16_t>(std::atoi(argv[1])), request);
    std::printf("%ld %s\n", static_cast<long>(reply.status), reply.body.c_str());
    return 0;
}
