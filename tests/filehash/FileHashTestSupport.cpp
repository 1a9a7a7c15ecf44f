/*
 * Makes input files for the digest tests and computes reference digests by two independent routes:
 * the Botan library on bytes in memory and the gost12sum command on a file. Both return upper-case
 * hex, so their results compare directly. Commands go through the shell, and failures surface as
 * std::runtime_error.
 */
#include "FileHashTestSupport.h"

#include <botan/hash.h>
#include <botan/hex.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace filehashtest {

namespace {

// Returns the command's standard output. Paths are put between single quotes by the callers, so a
// path must not contain one.
std::string run(const std::string& command)
{
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr)
        throw std::runtime_error("cannot run " + command);
    std::string out;
    char buffer[256];
    while (size_t got = std::fread(buffer, 1, sizeof buffer, pipe))
        out.append(buffer, got);
    if (::pclose(pipe) != 0)
        throw std::runtime_error("failed: " + command);
    return out;
}

}  // namespace

TempFolder::TempFolder()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "filehash-XXXXXX").string();
    // mkdtemp replaces the six X characters in place, so it needs the writable string.
    if (::mkdtemp(&pattern[0]) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempFolder::~TempFolder()
{
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

void writeFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

void truncateTo(const std::string& path, uint64_t size)
{
    run("truncate -s " + std::to_string(size) + " '" + path + "'");
}

std::string upper(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

std::string botanDigest(const std::vector<uint8_t>& bytes)
{
    auto hash = Botan::HashFunction::create_or_throw("Streebog-256");
    return Botan::hex_encode(hash->process(bytes), true);
}

std::string gostsumDigest(const std::string& path)
{
    const std::string out = run("gost12sum '" + path + "'");
    // The digest is the text before the first blank; the file name follows it.
    return upper(out.substr(0, out.find(' ')));
}

}  // namespace filehashtest
