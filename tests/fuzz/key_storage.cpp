// The key storage's file readers: a key file (the key record, parsed and
// opened with a PIN as an import or a load does) and the list file (read
// line by line from a file holding the bytes).
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "CryptoProxy/KeyStorage.h"
#include "EngineInstance.h"
#include "gostkern.h"

namespace {

std::string folderPath;
std::string listPath;

void removeFolder()
{
    ::unlink(listPath.c_str());
    ::rmdir(folderPath.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    char folder[] = "/tmp/talvex-fuzz-storage-XXXXXX";
    FUZZ_CHECK(mkdtemp(folder) != nullptr, "no temporary folder");
    folderPath = folder;
    listPath = folderPath + "/keys";
    std::atexit(removeFolder);
    fuzz::engine();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    _storageKeyEntry* entry = nullptr;
    if (ParseKeyRecord(data, size, &entry) == GK_SUCCESS)
        FreeStorageKeyEntry(entry);
    static const uint8_t pin[] = "12345678";
    uint32_t error = 0;
    _secretKey* key = ImportKeyToSecretKey(fuzz::engine(), data, size, pin, sizeof pin - 1, &error);
    DeleteKey(fuzz::engine(), key);

    const int fd = ::open(listPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    FUZZ_CHECK(fd >= 0 && ::write(fd, data, size) == static_cast<ssize_t>(size) && ::close(fd) == 0,
               "can not write " + listPath);
    ListReader reader;
    if (OpenListReader(&reader, listPath.c_str())) {
        for (const char* line = nullptr; ReadListLine(&reader, &line) == GK_SUCCESS && line != nullptr;)
            FUZZ_CHECK(std::string(line).find('\n') == std::string::npos, "a line holds its end");
        CloseListReader(&reader);
    }
    return 0;
}
