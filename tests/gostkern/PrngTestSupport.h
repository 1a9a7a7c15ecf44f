// Helpers of the PRNG tests: temporary key-box folders, seeds, installed PRNG states.
#ifndef TALVEX_PRNG_TEST_SUPPORT_H
#define TALVEX_PRNG_TEST_SUPPORT_H

#include <sys/random.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "CryptoLibrary/Kernel/Prng.h"
#include "CryptoLibrary/Kernel/RandomTests.h"
#include "EngineTestSupport.h"
#include "FixedSeed.h"
#include "Hex.h"

namespace prngtest {

using Bytes = std::vector<uint8_t>;

// A fresh folder under the system temp folder, removed with everything in it.
struct TempDir {
    std::string path;  // ends in '/'
    TempDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "talvex-prng-XXXXXX").string();
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        path = std::string(mkdtemp(buffer.data())) + "/";
    }
    ~TempDir() { std::filesystem::remove_all(path); }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string file(const std::string& name) const { return path + name; }
};

inline Bytes ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteAll(const std::string& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The fixed test seed: 32 bytes that pass the quick sequence test.
inline Bytes GoodSeed()
{
    return testsupport::fromHex(testsupport::kFixedSeedHex);
}

const uint8_t kPin[] = "box-password";
const uint64_t kPinLength = sizeof(kPin) - 1;

// Init data through the export; null on failure.
inline _prngInitDataAdvanced* MakeInitData(PRNGinitType kind, const uint8_t* pin, uint64_t pinLength,
                                           const Bytes* seed, const std::string& directory, uint32_t* error)
{
    return CreatePrngInitData(kind, pin, pinLength, seed != nullptr ? seed->data() : nullptr,
                              directory.empty() ? nullptr : directory.c_str(), error);
}

// Runs PrngInitAdvanced on the instance's current generator and, on success,
// makes the new state the instance's generator. Returns the status.
inline uint32_t InitPrng(_cryptoLibraryInstance* instance, PRNGinitType kind, const uint8_t* pin, uint64_t pinLength,
                         const Bytes* seed, const std::string& directory)
{
    uint32_t error = GK_SUCCESS;
    _prngInitDataAdvanced* data = MakeInitData(kind, pin, pinLength, seed, directory, &error);
    if (data == nullptr) {
        return error;
    }
    void* state = PrngInitAdvanced(instance, data, &error);
    FreePrngInitData(data);
    if (state == nullptr) {
        return error;
    }
    FreePrngState(instance->prngState);
    instance->prngState = state;
    instance->randomBytes = GetRandomBytesAdvanced;
    return error;
}

}  // namespace prngtest

#endif
