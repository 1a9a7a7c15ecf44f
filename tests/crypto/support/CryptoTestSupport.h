// Shared pieces of the crypto-layer tests: the scripted window folder, the
// engine's globals, and record files written straight into store folders.
#ifndef TALVEX_TESTS_CRYPTO_SUPPORT_H
#define TALVEX_TESTS_CRYPTO_SUPPORT_H

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Crypto/Digest.h"
#include "GlobalContext.h"

namespace cryptotest {

inline std::string readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void writeFile(const std::filesystem::path& path, const std::string& text)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

inline std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

// The exception of type E that the action throws; any other outcome throws.
template <class E, class F>
E caught(F&& action)
{
    try {
        action();
    } catch (const E& error) {
        return error;
    }
    throw std::runtime_error("expected exception not thrown");
}

inline std::vector<uint8_t> streebog256(const std::vector<uint8_t>& bytes)
{
    crypto::Digest digest;
    digest.update(bytes);
    return digest.finalize();
}

// A record U of a store folder: U.json and its GOST R 34.11-2012 digest file.
inline void writeRecord(const std::filesystem::path& folder, const std::string& usi, const std::string& json)
{
    const std::vector<uint8_t> value = streebog256(std::vector<uint8_t>(json.begin(), json.end()));
    writeFile(folder / (usi + ".json.digest"), std::string(value.begin(), value.end()));
    writeFile(folder / (usi + ".json"), json);
}

// A fresh folder with the scripted windows pointed at it; the no-GUI flag off.
class Scripted : public ::testing::Test {
protected:
    void SetUp() override
    {
        static int counter = 0;
        root = std::filesystem::temp_directory_path() /
               ("talvex-crypto-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(root / "windows");
        setenv("TALVEX_FAKE_WINDOWS", (root / "windows").c_str(), 1);
        globalContext()->noGui = false;
    }
    void TearDown() override
    {
        globalContext()->noGui.reset();
        unsetenv("TALVEX_FAKE_WINDOWS");
        std::filesystem::remove_all(root);
    }

    void answers(const std::string& text) { writeFile(root / "windows" / "answers", text); }
    std::string answersLeft() { return readFile(root / "windows" / "answers"); }
    std::vector<std::string> calls() { return lines(readFile(root / "windows" / "calls.log")); }
    void clearCalls() { std::filesystem::remove(root / "windows" / "calls.log"); }

    std::filesystem::path root;
};

}  // namespace cryptotest

#endif
