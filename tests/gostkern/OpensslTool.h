// openssl with its GOST engine, run as a command in a temporary folder.
#ifndef TALVEX_ENGINE_OPENSSL_TOOL_H
#define TALVEX_ENGINE_OPENSSL_TOOL_H

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

#include "Hex.h"

namespace testsupport {

class OpensslTool {
public:
    OpensslTool()
    {
        char pattern[] = "/tmp/gostkern-interop-XXXXXX";
        dir_ = mkdtemp(pattern);
        std::ofstream conf(path("gost.cnf"));
        conf << "openssl_conf = openssl_def\n[openssl_def]\nengines = engine_section\n"
                "[engine_section]\ngost = gost_section\n[gost_section]\nengine_id = gost\n"
                "default_algorithms = ALL\n";
    }
    ~OpensslTool()
    {
        if (std::system(("rm -rf '" + dir_ + "'").c_str()) != 0) {
            std::fprintf(stderr, "could not remove %s\n", dir_.c_str());
        }
    }
    OpensslTool(const OpensslTool&) = delete;
    OpensslTool& operator=(const OpensslTool&) = delete;
    std::string path(const std::string& name) const { return dir_ + "/" + name; }

    // Runs openssl with the GOST engine; the exit status, output in *out.
    int openssl(const std::string& args, std::string* out = nullptr) const
    {
        std::string command = "OPENSSL_CONF='" + path("gost.cnf") + "' openssl " + args + " 2>&1";
        FILE* pipe = popen(command.c_str(), "r");
        if (pipe == nullptr) {
            return -1;
        }
        std::string text;
        char buffer[512];
        size_t got;
        while ((got = fread(buffer, 1, sizeof(buffer), pipe)) > 0) {
            text.append(buffer, got);
        }
        int status = pclose(pipe);
        if (out != nullptr) {
            *out = text;
        }
        return status;
    }
    void write(const std::string& name, const Bytes& data) const
    {
        std::ofstream f(path(name), std::ios::binary);
        f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    }
    Bytes read(const std::string& name) const
    {
        std::ifstream f(path(name), std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }

private:
    std::string dir_;
};

}  // namespace testsupport

#endif
