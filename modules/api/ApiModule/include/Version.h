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

// The build's version text ("cert-1.0-18-<commits>-g<commit>"), the same
// for the program's banner and every module.
const std::string& buildFullVersion();
// {name, buildFullVersion(), "1.0-18", "1.0"}: the record of an API module.
Version moduleVersion(const std::string& name);

#endif
