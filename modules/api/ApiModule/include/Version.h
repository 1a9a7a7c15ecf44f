// The version record that every API module answers on its "/version" path.
#ifndef TALVEX_APIMODULE_VERSION_H
#define TALVEX_APIMODULE_VERSION_H

#include <string>

#include "hoardix/Json.h"

struct Version : public hoardix::Json {
    Version(std::string name, std::string fullVersion, std::string version, std::string apiVersion);

    // {"apiVersion", "fullVersion", "name", "version"}, each a string.
    std::any to_json() const override;

    std::string name;
    std::string fullVersion;
    std::string version;
    std::string apiVersion;
};

#endif
