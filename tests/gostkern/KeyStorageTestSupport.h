// Key storage tests: temporary folders, file helpers, an independent
// Streebog-256 (libgcrypt) for "checksum", and a small stand-in key wrap so
// that the storage logic can be driven without the engine's key objects.
#ifndef TALVEX_KEY_STORAGE_TEST_SUPPORT_H
#define TALVEX_KEY_STORAGE_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <dirent.h>
#include <gcrypt.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "CryptoProxy/KeyStorage.h"
#include "CryptoLibrary/Keys.h"
#include "CryptoProxy/StorageCrypto.h"
#include "EngineTestSupport.h"

namespace keystoragetest {

using Bytes = std::vector<uint8_t>;

inline Bytes streebog256(const Bytes& data)
{
    static bool ready = (gcry_check_version(nullptr), gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0), true);
    (void)ready;
    Bytes out(32);
    gcry_md_hash_buffer(GCRY_MD_STRIBOG256, out.data(), data.data(), data.size());
    return out;
}

// ---- Folder and files ----------------------------------------------------

struct TempDir {
    std::string path;
    explicit TempDir(const std::string& base = "/tmp")
    {
        std::string templ = base + "/keystorage-XXXXXX";
        path = mkdtemp(&templ[0]);
    }
    // A memory-backed folder when there is one: the many small rewrites of
    // the interruption tests need no disk.
    static std::string memoryBase()
    {
        struct stat st;
        return stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) && access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    }
    ~TempDir() { removeTree(path); }
    std::string file(const std::string& name) const { return path + "/" + name; }
    static void removeTree(const std::string& p)
    {
        DIR* d = opendir(p.c_str());
        if (d != nullptr) {
            while (dirent* e = readdir(d)) {
                std::string n = e->d_name;
                if (n != "." && n != "..") {
                    removeTree(p + "/" + n);
                }
            }
            closedir(d);
            rmdir(p.c_str());
        } else {
            unlink(p.c_str());
        }
    }
};

inline bool exists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

inline Bytes readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline std::string readText(const std::string& path)
{
    Bytes b = readFile(path);
    return std::string(b.begin(), b.end());
}

inline void writeFile(const std::string& path, const Bytes& data)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

inline void writeText(const std::string& path, const std::string& text) { writeFile(path, Bytes(text.begin(), text.end())); }

// Every file of a folder with its bytes; a file of a subfolder (as
// "discarded") as "<subfolder>/<name>".
inline std::map<std::string, Bytes> snapshot(const std::string& dir)
{
    std::map<std::string, Bytes> files;
    DIR* d = opendir(dir.c_str());
    while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n == "." || n == "..") {
            continue;
        }
        struct stat st;
        if (lstat((dir + "/" + n).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            for (const auto& inner : snapshot(dir + "/" + n)) {
                files[n + "/" + inner.first] = inner.second;
            }
        } else {
            files[n] = readFile(dir + "/" + n);
        }
    }
    closedir(d);
    return files;
}

inline std::vector<std::string> listLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::string line;
    std::istringstream in(text);
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (!line.empty()) {
            lines.push_back(line);
        }
    }
    return lines;
}

// Streebog-256 over the key files the list file names, in order.
inline Bytes checksumOfList(const std::string& dir, const std::string& listName)
{
    Bytes all;
    for (const std::string& name : listLines(readText(dir + "/" + listName))) {
        Bytes k = readFile(dir + "/" + name + ".key");
        all.insert(all.end(), k.begin(), k.end());
    }
    return streebog256(all);
}

// ---- Stand-in key objects and wrap ---------------------------------------
// A key is a type, 32 value bytes and a creation stamp. The wrap is IV(4) |
// (type, stamp(4), value(32), padding) xor a keyed stream | 16-byte tag, 86
// bytes in all like the shortest export record.

struct FakeKey {
    uint32_t type;
    uint8_t value[32];
    uint32_t stamp;
};

struct FakeClock {
    static uint32_t& now()
    {
        static uint32_t value = 1000;
        return value;
    }
    static constexpr uint32_t lifetime = 100;
};

inline int& liveFakeKeys()
{
    static int count = 0;
    return count;
}

inline _secretKey* newFakeKey(uint32_t type, const uint8_t* value, uint32_t stamp)
{
    FakeKey* k = new FakeKey;
    k->type = type;
    memcpy(k->value, value, 32);
    k->stamp = stamp;
    ++liveFakeKeys();
    return reinterpret_cast<_secretKey*>(k);
}

inline FakeKey* fake(_secretKey* key) { return reinterpret_cast<FakeKey*>(key); }
inline const FakeKey* fake(const _secretKey* key) { return reinterpret_cast<const FakeKey*>(key); }

inline Bytes keyed(const uint8_t* key, const uint8_t* iv, uint8_t label, const uint8_t* data, size_t length)
{
    Bytes in(key, key + 32);
    in.insert(in.end(), iv, iv + 4);
    in.push_back(label);
    in.insert(in.end(), data, data + length);
    return streebog256(in);
}

inline uint32_t fakeDerive(_cryptoLibraryInstance*, const u8* pin, u64 pinLength, const u8* salt, u64 saltLength,
                           _secretKey** enc, _secretKey** mac)
{
    Bytes in(pin, pin + pinLength);
    in.insert(in.end(), salt, salt + saltLength);
    Bytes e = in, m = in;
    e.push_back('e');
    m.push_back('m');
    *enc = newFakeKey(2, streebog256(e).data(), FakeClock::now());
    *mac = newFakeKey(2, streebog256(m).data(), FakeClock::now());
    return GK_SUCCESS;
}

inline u8* fakeExportExternal(_cryptoLibraryInstance* instance, _secretKey* key, _secretKey* enc, _secretKey* mac,
                              u64* length, u32* error)
{
    const FakeKey* k = fake(key);
    if (FakeClock::now() - k->stamp > FakeClock::lifetime) {
        *error = GK_ERROR_TIME;
        return nullptr;
    }
    u8* out = static_cast<u8*>(malloc(86));
    GetRandomBytes(instance, out, 4);
    u8 plain[66] = {};
    plain[0] = static_cast<u8>(k->type);
    memcpy(plain + 1, &k->stamp, 4);
    memcpy(plain + 5, k->value, 32);
    Bytes tag = keyed(fake(mac)->value, out, 't', plain, sizeof plain);
    for (size_t i = 0; i < sizeof plain; i += 32) {
        uint8_t block = static_cast<uint8_t>(i / 32);
        Bytes stream = keyed(fake(enc)->value, out, block, nullptr, 0);
        for (size_t j = i; j < i + 32 && j < sizeof plain; ++j) {
            out[4 + j] = plain[j] ^ stream[j - i];
        }
    }
    memcpy(out + 70, tag.data(), 16);
    *length = 86;
    *error = GK_SUCCESS;
    return out;
}

inline _secretKey* fakeImportExternal(_cryptoLibraryInstance*, _secretKey* enc, _secretKey* mac, const u8* record,
                                      u64 length, u32* error)
{
    if (length != 86) {
        *error = GK_ERROR_BAD_ARGS;
        return nullptr;
    }
    u8 plain[66];
    for (size_t i = 0; i < sizeof plain; i += 32) {
        Bytes stream = keyed(fake(enc)->value, record, static_cast<uint8_t>(i / 32), nullptr, 0);
        for (size_t j = i; j < i + 32 && j < sizeof plain; ++j) {
            plain[j] = record[4 + j] ^ stream[j - i];
        }
    }
    Bytes tag = keyed(fake(mac)->value, record, 't', plain, sizeof plain);
    if (memcmp(tag.data(), record + 70, 16) != 0) {
        *error = GK_ERROR_PIN;
        return nullptr;
    }
    uint32_t stamp;
    memcpy(&stamp, plain + 1, 4);
    if (FakeClock::now() - stamp > FakeClock::lifetime) {
        *error = GK_ERROR_TIME;
        return nullptr;
    }
    *error = GK_SUCCESS;
    return newFakeKey(plain[0], plain + 5, stamp);
}

inline u32 fakeDelete(_cryptoLibraryInstance*, _secretKey* key)
{
    if (key != nullptr) {
        --liveFakeKeys();
        delete fake(key);
    }
    return GK_SUCCESS;
}

inline u8* fakeExport(_cryptoLibraryInstance* instance, _secretKey* key, const u8* pin, u64 pinLength, const u8* salt,
                      u64 saltLength, u64* length, u32* error)
{
    _secretKey *e, *m;
    fakeDerive(instance, pin, pinLength, salt, saltLength, &e, &m);
    u8* out = fakeExportExternal(instance, key, e, m, length, error);
    fakeDelete(instance, e);
    fakeDelete(instance, m);
    return out;
}

inline _secretKey* fakeImport(_cryptoLibraryInstance* instance, const u8* pin, u64 pinLength, const u8* salt,
                              u64 saltLength, const u8* record, u64 length, u32* error)
{
    _secretKey *e, *m;
    fakeDerive(instance, pin, pinLength, salt, saltLength, &e, &m);
    _secretKey* key = fakeImportExternal(instance, e, m, record, length, error);
    fakeDelete(instance, e);
    fakeDelete(instance, m);
    return key;
}

inline u32 fakeType(const _secretKey* key) { return key != nullptr ? fake(key)->type : 0; }

struct DigestContext {
    gcry_md_hd_t handle;
};
inline void* testDigestInit(_cryptoLibraryInstance*, u32* error)
{
    streebog256(Bytes());
    DigestContext* c = new DigestContext;
    gcry_md_open(&c->handle, GCRY_MD_STRIBOG256, 0);
    *error = GK_SUCCESS;
    return c;
}
inline u32 testDigestUpdate(void* c, const u8* data, u64 length)
{
    gcry_md_write(static_cast<DigestContext*>(c)->handle, data, length);
    return GK_SUCCESS;
}
inline u32 testDigestFinal(void* c, u8* out)
{
    memcpy(out, gcry_md_read(static_cast<DigestContext*>(c)->handle, GCRY_MD_STRIBOG256), 32);
    return GK_SUCCESS;
}
inline void testDigestFree(void* c)
{
    if (c != nullptr) {
        gcry_md_close(static_cast<DigestContext*>(c)->handle);
        delete static_cast<DigestContext*>(c);
    }
}

inline const _storageCrypto* standInCrypto()
{
    static const _storageCrypto table = {
        testDigestInit, testDigestUpdate, testDigestFinal,    testDigestFree,     fakeDerive, fakeExport,
        fakeImport,     fakeExportExternal, fakeImportExternal, fakeDelete, fakeType,
    };
    return &table;
}

// A key of the stand-in wrap with a value made from a seed byte.
inline _secretKey* makeKey(uint8_t seed, uint32_t type = 2)
{
    uint8_t value[32];
    for (int i = 0; i < 32; ++i) {
        value[i] = static_cast<uint8_t>(seed * 31 + i);
    }
    return newFakeKey(type, value, FakeClock::now());
}

// The value makeKey(seed) holds.
inline Bytes valueOf(uint8_t seed)
{
    Bytes value(32);
    for (int i = 0; i < 32; ++i) {
        value[i] = static_cast<uint8_t>(seed * 31 + i);
    }
    return value;
}

// Header size of the outer SEQUENCE of a key record.
inline size_t recordHeader(const Bytes& k) { return (k[1] & 0x80) != 0 ? 2 + (k[1] & 0x7F) : 2; }
// Offset of the salt OCTET STRING's header.
inline size_t saltOffset(const Bytes& k)
{
    size_t at = recordHeader(k);
    at += 2 + k[at + 1];  // INTEGER
    at += 2 + k[at + 1];  // OID
    return at;
}

inline Bytes keyValue(const _secretKey* key) { return Bytes(fake(key)->value, fake(key)->value + 32); }

// ---- Storage on a folder -------------------------------------------------

struct StorageHandle {
    _storage* storage = nullptr;
    explicit StorageHandle(const std::string& dir, const char* name = "keys")
    {
        uint32_t error = 0;
        storage = CreateStorageInstance(dir.c_str(), name, &error);
    }
    ~StorageHandle() { FreeStorage(storage); }
    StorageHandle(const StorageHandle&) = delete;
    StorageHandle& operator=(const StorageHandle&) = delete;
    _storage* get() const { return storage; }
};

inline std::vector<std::string> keyNames(_storage* storage)
{
    std::vector<std::string> names;
    uint32_t error = 0;
    __ListOfKeys* list = GetListOfKeys(storage, &error);
    for (__ListOfKeys* n = list; n != nullptr; n = n->next) {
        names.push_back(n->keyName);
    }
    FreeListOfKeys(list);
    return names;
}

inline const uint8_t* pinBytes(const std::string& pin) { return reinterpret_cast<const uint8_t*>(pin.data()); }

// Saves makeKey(seed) under name with pin; SaveKeyInStorage's status.
inline uint32_t saveStandInKey(_cryptoLibraryInstance* instance, _storage* s, const char* name, uint8_t seed,
                               const std::string& pin)
{
    _secretKey* key = makeKey(seed);
    uint32_t status = SaveKeyInStorage(instance, s, key, name, pinBytes(pin), pin.size());
    fakeDelete(instance, key);
    return status;
}

// Opens name from the storage with pin: value(key), or empty on failure (the
// status in *status); the key is then deleted through deleteKey.
inline Bytes openedValue(_cryptoLibraryInstance* instance, _storage* s, const char* name, const std::string& pin,
                         uint32_t* status, Bytes (*value)(const _secretKey*),
                         u32 (*deleteKey)(_cryptoLibraryInstance*, _secretKey*))
{
    uint32_t error = 0;
    _secretKey* key = CreateKeyByName(instance, s, name, pinBytes(pin), pin.size(), &error);
    if (status != nullptr) {
        *status = error;
    }
    Bytes out;
    if (key != nullptr) {
        out = value(key);
        deleteKey(instance, key);
    }
    return out;
}

// Installs the stand-in table for the lifetime of the object.
struct StandInCrypto {
    StandInCrypto() { gostkern_internal::SetStorageCrypto(standInCrypto()); }
    ~StandInCrypto() { gostkern_internal::SetStorageCrypto(nullptr); }
};

// A test over a ready engine instance with the stand-in key wrap installed, a
// fresh folder, and the count of live stand-in keys at its start.
class StorageTest : public ::testing::Test {
protected:
    enginetest::ReadyInstance ready;
    StandInCrypto crypto;
    TempDir dir{TempDir::memoryBase()};
    int liveAtStart = liveFakeKeys();

    _cryptoLibraryInstance* inst() { return ready.get(); }
};

// ---- Interrupted operations ----------------------------------------------

// The storage's file events, counted; stoppingHook ends the process (status 0)
// at event stopAt.
inline int eventCount = 0;
inline int stopAt = 0;
inline void countingHook(u32, const char*) { ++eventCount; }
inline void stoppingHook(u32, const char*)
{
    if (++eventCount == stopAt) {
        _exit(0);
    }
}

// Runs op with its file events counted into *events; op's status.
inline uint32_t countFileEvents(const std::function<uint32_t()>& op, int* events)
{
    eventCount = 0;
    gostkern_internal::SetStorageFileHook(countingHook);
    uint32_t status = op();
    gostkern_internal::SetStorageFileHook(nullptr);
    *events = eventCount;
    return status;
}

// From here on the process ends at file event k.
inline void stopAtFileEvent(int k)
{
    eventCount = 0;
    stopAt = k;
    gostkern_internal::SetStorageFileHook(stoppingHook);
}

// Runs body in a child process, which must end at a stopped file event.
inline void expectChildStops(const std::function<void()>& body, const std::string& what)
{
    fflush(nullptr);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        body();
        _exit(1);
    }
    int wstatus = 0;
    waitpid(child, &wstatus, 0);
    ASSERT_TRUE(WIFEXITED(wstatus));
    ASSERT_EQ(WEXITSTATUS(wstatus), 0) << what;
}

// A child loads the storage in dir (status 2 when it cannot), then runs op
// until file event k stops it.
inline void expectStopsAtEvent(_cryptoLibraryInstance* instance, const std::string& dir, int k,
                               const std::function<uint32_t(_cryptoLibraryInstance*, _storage*)>& op)
{
    expectChildStops(
        [&] {
            StorageHandle s(dir);
            if (LoadStorage(instance, s.get()) != GK_SUCCESS) {
                _exit(2);
            }
            stopAtFileEvent(k);
            op(instance, s.get());
        },
        "the child did not stop at file event " + std::to_string(k));
}

// ---- Failing file calls -------------------------------------------------

// The storage's file calls (writes, syncs, deletions, reads, the lock) on
// this process, counted; from call failAt on (once, or every call after it
// too) each fails as the system would, and the process goes on.
struct FileCall {
    u32 call;
    std::string path;
};
inline std::vector<FileCall> fileCalls;
inline size_t failAt = 0;
inline bool failOn = false;
inline bool faultHook(u32 call, const char* path)
{
    fileCalls.push_back({call, path});
    return failAt != 0 && (fileCalls.size() == failAt || (failOn && fileCalls.size() > failAt));
}

// Records the calls, and fails call n (and, with on, all after it) while it lives.
struct FailingFileCalls {
    explicit FailingFileCalls(size_t n = 0, bool on = false)
    {
        fileCalls.clear();
        failAt = n;
        failOn = on;
        gostkern_internal::SetStorageFaultHook(faultHook);
    }
    ~FailingFileCalls() { lift(); }
    void lift()
    {
        gostkern_internal::SetStorageFaultHook(nullptr);
        failAt = 0;
    }
    size_t count() const { return fileCalls.size(); }
};

// Permission bits of a path.
inline unsigned modeOf(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<unsigned>(st.st_mode & 07777) : 0xFFFFu;
}

}  // namespace keystoragetest

#endif
