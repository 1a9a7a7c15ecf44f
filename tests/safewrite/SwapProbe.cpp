// One write of a chosen writer into a folder, for the swapped-folder tests:
//   swap_probe <writer> <folder>
// writers: "file" (a record replaced), "folders" (a record in new folders),
// "remove" (a record removed), "lock" (the integrity lock file), "keybox"
// (a new PRNG key box), "keystorage" (a key saved in a new key storage).
// Exit status 0 when the write succeeded, 1 when it failed, 2 on bad use.
#include <cstdio>
#include <exception>
#include <string>

#include "CryptoLibrary/Kernel/Prng.h"
#include "FixedSeed.h"
#include "Hex.h"
#include "CryptoLibrary/Keys.h"
#include "KeyStorageTestSupport.h"
#include "hoardix/File.h"
#include "hoardix/IntegrityFiles.h"

namespace {

int keyBox(const std::string& folder)
{
    enginetest::ReadyInstance ready;
    const std::vector<uint8_t> seed = testsupport::fromHex(testsupport::kFixedSeedHex);
    const uint8_t pin[] = "box-password";
    uint32_t error = GK_SUCCESS;
    _prngInitDataAdvanced* data = CreatePrngInitData(PRNG_INIT_SEED, pin, sizeof pin - 1, seed.data(),
                                                     folder.c_str(), &error);
    if (data == nullptr)
        return 1;
    void* state = PrngInitAdvanced(ready.get(), data, &error);
    FreePrngInitData(data);
    if (state == nullptr)
        return 1;
    FreePrngState(state);
    return 0;
}

int keyStorage(const std::string& folder)
{
    enginetest::ReadyInstance ready;
    keystoragetest::StorageHandle storage(folder + "/");
    if (storage.get() == nullptr || LoadStorage(ready.get(), storage.get()) != GK_SUCCESS)
        return 1;
    uint8_t value[32];
    uint8_t mask[32] = {};
    for (int i = 0; i < 32; ++i)
        value[i] = static_cast<uint8_t>(31 + i);
    uint32_t status = GK_SUCCESS;
    _secretKey* key = CreateKeyFromShares(ready.get(), 2, value, mask, 32, nullptr, &status);
    if (key == nullptr)
        return 1;
    const uint8_t pin[] = "pin-aaaa";
    status = SaveKeyInStorage(ready.get(), storage.get(), key, "alpha", pin, sizeof pin - 1);
    DeleteKey(ready.get(), key);
    return status == GK_SUCCESS ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    const std::string writer = argv[1];
    const std::filesystem::path folder = argv[2];
    try {
        if (writer == "file")
            hoardix::files::write(folder / "record.json", "{\"new\":1}");
        else if (writer == "folders")
            hoardix::files::write(folder / "made" / "deeper" / "record.json", "{}");
        else if (writer == "remove")
            hoardix::files::remove(folder / "record.json");
        else if (writer == "lock")
            hoardix::integrity::WriterLock lock(folder / ".integrity.writer.lock", true);
        else if (writer == "keybox")
            return keyBox(folder.string());
        else if (writer == "keystorage")
            return keyStorage(folder.string());
        else
            return 2;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
