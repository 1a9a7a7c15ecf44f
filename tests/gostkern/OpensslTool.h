// openssl with its GOST engine, run as a command in a temporary folder.
#ifndef TALVEX_ENGINE_OPENSSL_TOOL_H
#define TALVEX_ENGINE_OPENSSL_TOOL_H

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <unistd.h>

#include "Hex.h"

namespace testsupport {

// Runs openssl commands through the shell with a private configuration that loads the gost engine.
// The constructor makes a scratch folder and writes the configuration there, callers exchange
// files with the command by name through that folder, and the destructor deletes it. A separate
// helper picks hex values out of the captured text.
class OpensslTool {
public:
    // extraEngineLines: more lines of the engine section (e.g. CRYPT_PARAMS).
    explicit OpensslTool(const char* extraEngineLines = "")
    {
        const char* tmp = std::getenv("TMPDIR");
        dir_ = std::string(tmp != nullptr ? tmp : "/tmp") + "/gostkern-interop-XXXXXX";
        // mkdtemp replaces the X characters inside dir_ itself, so path() gives usable names only
        // after this call.
        if (mkdtemp(&dir_[0]) == nullptr) {
            std::fprintf(stderr, "cannot make a scratch folder\n");
        }
        std::ofstream conf(path("gost.cnf"));
        // Each section names the next one. The gost section stays last so that extraEngineLines
        // fall into it.
        conf << "openssl_conf = openssl_def\n[openssl_def]\nengines = engine_section\n"
                "[engine_section]\ngost = gost_section\n[gost_section]\nengine_id = gost\n"
                "default_algorithms = ALL\n"
             << extraEngineLines;
    }
    ~OpensslTool()
    {
        if (std::system(("rm -rf '" + dir_ + "'").c_str()) != 0) {
            std::fprintf(stderr, "could not remove %s\n", dir_.c_str());
        }
    }
    // A copy would share dir_, and the first destructor to run would delete the folder under the
    // other.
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
        // Reads to end of file before pclose, so the command can finish writing its output.
        while ((got = fread(buffer, 1, sizeof(buffer), pipe)) > 0) {
            text.append(buffer, got);
        }
        int status = pclose(pipe);
        if (out != nullptr) {
            *out = text;
        }
        // This is the wait status from pclose: on Linux an exit code of 1 arrives as 256, while 0
        // still means success.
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

// The hex value after label in openssl's -text output, left-padded with
// zeros to hexDigits; "" when label is missing.
inline std::string textField(const std::string& text, const std::string& label, size_t hexDigits)
{
    size_t at = text.find(label);
    if (at == std::string::npos) {
        return "";
    }
    std::istringstream in(text.substr(at + label.size()));
    std::string value;
    in >> value;
    // With hexDigits 6, "AB3" becomes "000AB3"; a longer value is left uncut.
    while (value.size() < hexDigits) {
        value = "0" + value;
    }
    return value;
}

}  // namespace testsupport

#endif
