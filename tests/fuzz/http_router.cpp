// The route table: the service's templates, and any a line "+<template>" of
// the input adds, asked for the path of the input's last line. Oracle: a
// found template, its {name} segments replaced by the arguments handed out,
// is the path (one leading and one trailing slash aside); every argument
// is one non-empty segment of at most 255 bytes.
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "httpserver/http_resource.hpp"
#include "httpserver/router.hpp"

namespace {

// Some entries overlap: /domestic/keys/import also fits /domestic/keys/{usi}, and
// /verify/verifyData fits both /verify/{type} and /{signAlgorithm}/verifyData. The oracle checks
// whichever template was found against the path, so it does not depend on which of them wins.
const char* const serviceTemplates[] = {
    "/", "/current/csrs", "/current/csrs/{usi}", "/current/verifyCert", "/current/version", "/decrypt",
    "/decrypt/{usi}", "/domestic/keys", "/domestic/keys/import", "/domestic/keys/{usi}",
    "/domestic/keys/{usi}/export", "/domestic/keys/{usi}/pin", "/domestic/keys/{usi}/publicKey",
    "/domestic/keys/{usi}/selftest", "/domestic/keys/{usi}/signData", "/domestic/keys/{usi}/verifyData", "/encrypt",
    "/encrypt/{usi}", "/hash/{algorithm}", "/hash/{algorithm}/{usi}", "/integrity", "/selftest",
    "/selftestRngPeriodical", "/sign/{type}", "/sign/{type}/{usi}", "/signData", "/trustedCA/crls",
    "/trustedCA/crls/{usi}", "/trustedCA/crls/{usi}/info", "/trustedCA/version", "/user", "/verify/{type}",
    "/verify/{type}/{usi}", "/verifyCert", "/verifyData", "/version", "/{signAlgorithm}/verifyData",
    "/{storageName}/certs", "/{storageName}/certs/{usi}", "/{storageName}/certs/{usi}/chain",
    "/{storageName}/certs/{usi}/info", "/{storageName}/certs/{usi}/verificationStatus",
    "/{storageName}/csrs/{usi}/info",
};

// Segments after one leading and one trailing slash are dropped.
std::vector<std::string> segments(std::string path)
{
    if (!path.empty() && path.front() == '/')
        path.erase(0, 1);
    // Emptiness is tested again because erasing the front slash of "/" leaves nothing, and back()
    // on an empty string is undefined.
    if (!path.empty() && path.back() == '/')
        path.pop_back();
    std::vector<std::string> parts;
    // "", "/" and "//" all come to no segments; without this return the loop would give them one
    // empty segment.
    if (path.empty())
        return parts;
    size_t begin = 0;
    for (;;) {
        const size_t slash = path.find('/', begin);
        // Empty inner segments are kept: "/a//b/" gives "a", "", "b", so a doubled slash still
        // counts towards the length compared later.
        parts.push_back(path.substr(begin, slash == std::string::npos ? std::string::npos : slash - begin));
        if (slash == std::string::npos)
            return parts;
        begin = slash + 1;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> lines;
    for (size_t begin = 0;;) {
        const size_t end = input.find('\n', begin);
        // The text after the last newline is pushed even when it is empty, so lines has at least
        // one element and back() below is valid for empty input. "+/a/{x}\n/a/b" gives one
        // template line and the path "/a/b".
        lines.push_back(input.substr(begin, end == std::string::npos ? std::string::npos : end - begin));
        if (end == std::string::npos)
            break;
        begin = end + 1;
    }
    const std::string path = lines.back();
    lines.pop_back();

    httpserver::router table;
    std::vector<std::unique_ptr<httpserver::http_resource>> resources;
    std::map<const httpserver::http_resource*, std::string> templates;
    auto add = [&](const std::string& pathTemplate) {
        // Each attempt gets a resource of its own, so its address identifies one template. The
        // vector owns it through a pointer, which keeps that address fixed as the vector grows.
        resources.push_back(std::make_unique<httpserver::http_resource>());
        try {
            // Only an accepted template is recorded. One refused by false or by invalid_argument
            // stays out of the map, so finding its resource later fails the check.
            if (table.add(pathTemplate, resources.back().get()))
                templates[resources.back().get()] = pathTemplate;
        } catch (const std::invalid_argument&) {
        }
    };
    for (const char* pathTemplate : serviceTemplates)
        add(pathTemplate);
    for (const std::string& line : lines)
        if (!line.empty() && line[0] == '+')
            add(line.substr(1));

    const auto found = table.find(path);
    if (!found)
        return 0;
    const auto known = templates.find(found->resource);
    FUZZ_CHECK(known != templates.end(), "a resource never added answers " + fuzz::quoted(path));
    const std::vector<std::string> wanted = segments(path);
    const std::vector<std::string> pattern = segments(known->second);
    // The lengths must agree before the loop, which indexes wanted by positions in pattern.
    FUZZ_CHECK(wanted.size() == pattern.size(),
               fuzz::quoted(path) + " found by " + fuzz::quoted(known->second) + " of another length");
    for (size_t i = 0; i < pattern.size(); ++i) {
        const std::string& part = pattern[i];
        // "{usi}" looks up "usi"; "{}" is too short to hold a name and is compared as a literal.
        if (part.size() > 2 && part.front() == '{' && part.back() == '}') {
            const auto argument = found->args.find(part.substr(1, part.size() - 2));
            // The argument must equal the raw segment byte for byte.
            FUZZ_CHECK(argument != found->args.end() && argument->second == wanted[i] && !wanted[i].empty() &&
                           wanted[i].size() <= 255,
                       fuzz::quoted(path) + " found by " + fuzz::quoted(known->second) + " with a wrong argument");
        } else {
            FUZZ_CHECK(part == wanted[i],
                       fuzz::quoted(path) + " found by " + fuzz::quoted(known->second) + " at another literal");
        }
    }
    return 0;
}
