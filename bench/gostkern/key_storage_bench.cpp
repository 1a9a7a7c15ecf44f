// Key storage as the number of keys grows (the argument): a load, a new
// key, and the open of a stored key (which rewrites its key file), beside
// a plain read of every key file once.
//
//   build/bench/gostkern/gostkern_key_storage_bench
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "CryptoLibrary/Kernel/Library.h"
#include "CryptoLibrary/Keys.h"
#include "CryptoProxy/KeyStorage.h"
#include "CryptoProxy/StorageCrypto.h"
#include "EngineBench.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Measures how storage operations scale by building a temporary folder with the wanted number of
// keys and running one operation on it repeatedly. Fixture lets the storage code make a single
// real key file, then clones it and writes the list and checksum itself, which avoids saving
// thousands of keys one at a time. LoadedStorage wraps that folder with a loaded storage record
// and removes both at the end of a case. The cases share one instance and one PIN, and differ only
// in what they do inside the timed loop.
uint32_t quietLog(const char*) { return 0; }

const char pin[] = "bench-pin-0001";
// Without the terminating NUL: 14 bytes for this PIN.
const u64 pinLength = sizeof(pin) - 1;

_cryptoLibraryInstance* Instance() { return BenchInstance(quietLog, 1); }

const u8* PinBytes() { return reinterpret_cast<const u8*>(pin); }

Bytes ReadAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteAll(const fs::path& path, const Bytes& data)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

std::string KeyName(int i)
{
    // Zero-padded to five digits, so 7 becomes k00007 and names keep one length up to 99999. The
    // list, the file names and the cases all build names here and so agree.
    char name[16];
    snprintf(name, sizeof name, "k%05d", i);
    return name;
}

// A folder of `count` keys, all copies of one real key file under one PIN,
// with its list, checksum and mirrors written directly.
std::string Fixture(int count)
{
    // The process id and the count are part of the name, so runs at the same time and cases of
    // different sizes do not share a folder. Anything left there under the same name is removed
    // first.
    fs::path dir = fs::temp_directory_path() / ("talvex-keystorage-bench-" + std::to_string(getpid()) + "-" +
                                                std::to_string(count));
    fs::remove_all(dir);
    fs::create_directories(dir);
    _cryptoLibraryInstance* instance = Instance();
    uint32_t error = 0;
    {
        _storage* seed = CreateStorageInstance(dir.c_str(), "keys", &error);
        LoadStorage(instance, seed);
        _secretKey* key = CreateKey(instance, KEY_TYPE_GOSTR3412_2015, nullptr, &error);
        // No benchmark state is at hand here to report through, so a broken fixture ends the
        // process instead of giving meaningless timings.
        if (SaveKeyInStorage(instance, seed, key, "seed", PinBytes(), pinLength) != GK_SUCCESS) {
            std::abort();
        }
        DeleteKey(instance, key);
        FreeStorage(seed);
    }
    // Read into memory before the next loop deletes it. The seed key, its list and its checksum
    // must all go, because the folder is to hold only the cloned keys.
    const Bytes keyFile = ReadAll(dir / "seed.key");
    for (const char* name : {"seed.key", "keys", "keys.old", "checksum", "checksum.old"}) {
        fs::remove(dir / name);
    }
    const _storageCrypto* crypto = GetStorageCrypto();
    void* digest = crypto->digestInit(instance, &error);
    std::string list;
    // The list and the digest are built in one pass, so the key files are hashed in the order in
    // which they are listed. For a count of 2 the list is k00000 and k00001, each followed by CR
    // LF, and the digest takes the same file contents twice.
    for (int i = 0; i < count; ++i) {
        const std::string name = KeyName(i);
        WriteAll(dir / (name + ".key"), keyFile);
        list += name + "\r\n";
        crypto->digestUpdate(digest, keyFile.data(), keyFile.size());
    }
    Bytes checksum(STORAGE_CHECKSUM_SIZE);
    crypto->digestFinal(digest, checksum.data());
    crypto->digestFree(digest);
    // Each main file and its mirror get identical contents, so the storage starts out consistent.
    for (const char* name : {"keys", "keys.old"}) {
        WriteAll(dir / name, Bytes(list.begin(), list.end()));
    }
    WriteAll(dir / "checksum", checksum);
    WriteAll(dir / "checksum.old", checksum);
    return dir.string();
}

// Owns both the folder and the record. dir is initialised first because the constructor body opens
// the storage from it, and the destructor frees the record before deleting the files beneath it.
struct LoadedStorage {
    std::string dir;
    _storage* storage = nullptr;
    explicit LoadedStorage(int count) : dir(Fixture(count))
    {
        uint32_t error = 0;
        storage = CreateStorageInstance(dir.c_str(), "keys", &error);
        if (storage == nullptr || LoadStorage(Instance(), storage) != GK_SUCCESS) {
            std::abort();
        }
    }
    ~LoadedStorage()
    {
        FreeStorage(storage);
        fs::remove_all(dir);
    }
};

// What a log-in does with the storage: create the record and load it.
void BM_LoadStorage(benchmark::State& state)
{
    LoadedStorage fixture(static_cast<int>(state.range(0)));
    uint32_t error = 0;
    for (auto _ : state) {
        _storage* storage = CreateStorageInstance(fixture.dir.c_str(), "keys", &error);
        if (LoadStorage(Instance(), storage) != GK_SUCCESS) {
            state.SkipWithError("load failed");
        }
        // Freed within the timed loop, so the next iteration loads into a new record and the
        // figure includes the release.
        FreeStorage(storage);
    }
}
BENCHMARK(BM_LoadStorage)->Arg(10)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);

// The reference: every key file of the folder opened and read once.
void BM_ReadKeyFiles(benchmark::State& state)
{
    LoadedStorage fixture(static_cast<int>(state.range(0)));
    std::vector<char> buffer(4096);
    for (auto _ : state) {
        for (int i = 0; i < state.range(0); ++i) {
            const std::string path = fixture.dir + "/" + KeyName(i) + ".key";
            FILE* f = fopen(path.c_str(), "rb");
            if (f == nullptr) {
                state.SkipWithError("read failed");
                break;
            }
            // One read of at most 4096 bytes per file. Passing the count to DoNotOptimize keeps
            // the result of the read in use.
            benchmark::DoNotOptimize(fread(buffer.data(), 1, buffer.size(), f));
            fclose(f);
        }
    }
}
BENCHMARK(BM_ReadKeyFiles)->Arg(10)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);

// A new key saved (its removal is not timed).
void BM_SaveKey(benchmark::State& state)
{
    LoadedStorage fixture(static_cast<int>(state.range(0)));
    uint32_t error = 0;
    for (auto _ : state) {
        // Only the save is timed. The key is created before it with the clock stopped, and removed
        // again after it, so each save meets the same number of stored keys and the name "added"
        // is free.
        state.PauseTiming();
        _secretKey* key = CreateKey(Instance(), KEY_TYPE_GOSTR3412_2015, nullptr, &error);
        state.ResumeTiming();
        if (SaveKeyInStorage(Instance(), fixture.storage, key, "added", PinBytes(), pinLength) != GK_SUCCESS) {
            state.SkipWithError("save failed");
        }
        state.PauseTiming();
        DeleteKey(Instance(), key);
        if (RemoveKey(Instance(), fixture.storage, "added", PinBytes(), pinLength) != GK_SUCCESS) {
            state.SkipWithError("remove failed");
        }
        state.ResumeTiming();
    }
}
BENCHMARK(BM_SaveKey)->Arg(10)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);

// The first key of the list opened with its PIN: its key file, "checksum"
// and the mirrors rewritten.
void BM_OpenKey(benchmark::State& state)
{
    LoadedStorage fixture(static_cast<int>(state.range(0)));
    uint32_t error = 0;
    // k00000, the first entry. Opening adds no key, so the storage keeps its size across
    // iterations.
    const std::string name = KeyName(0);
    for (auto _ : state) {
        _secretKey* key = CreateKeyByName(Instance(), fixture.storage, name.c_str(), PinBytes(), pinLength, &error);
        if (key == nullptr) {
            state.SkipWithError("open failed");
        }
        DeleteKey(Instance(), key);
    }
}
BENCHMARK(BM_OpenKey)->Arg(10)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);

}  // namespace
