// Opening a stored key on a disk that is full from some file call on: the
// key opens while its key file is still untouched (the rewrap's copy is what
// fails), or the open fails with the bare failure status and the old file is
// recovered; once space is back every open works.
#include <gtest/gtest.h>

#include "KeyStorageTestSupport.h"

using namespace enginetest;
using namespace keystoragetest;

namespace {

const std::string pinA = "pin-aaaa";

class KeyStorageFullDisk : public StorageTest {
protected:
    void restore(const std::map<std::string, Bytes>& files)
    {
        TempDir::removeTree(dir.path);
        mkdir(dir.path.c_str(), 0700);
        for (const auto& f : files)
            writeFile(dir.file(f.first), f.second);
    }
};

// A full disk from the write numbered `fullFrom` (1-based) on: files can no
// longer be created, truncated or written; reads, the lock and deletions work.
size_t writes = 0;
size_t fullFrom = 0;
std::vector<FileCall> writeCalls;

bool fullDisk(u32 call, const char* path)
{
    if (call != gostkern_internal::FILE_CALL_OPEN && call != gostkern_internal::FILE_CALL_WRITE)
        return false;
    writeCalls.push_back({call, path});
    return fullFrom != 0 && ++writes >= fullFrom;
}

struct FullDisk {
    explicit FullDisk(size_t from)
    {
        writes = 0;
        fullFrom = from;
        writeCalls.clear();
        gostkern_internal::SetStorageFaultHook(fullDisk);
    }
    ~FullDisk() { gostkern_internal::SetStorageFaultHook(nullptr); }
};

bool endsWith(const std::string& text, const std::string& tail)
{
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

TEST_F(KeyStorageFullDisk, OpenWhileEveryWriteFromACallOnFails)
{
    {
        StorageHandle s(dir.path);
        ASSERT_EQ(LoadStorage(inst(), s.get()), GK_SUCCESS);
        ASSERT_EQ(saveStandInKey(inst(), s.get(), "alpha", 1, pinA), GK_SUCCESS);
    }
    const std::map<std::string, Bytes> start = snapshot(dir.path);
    gostkern_internal::SetStorageSync(false);

    // The calls of one open, and the first that touches the key file itself.
    size_t calls = 0;
    size_t firstKeyFileWrite = 0;
    {
        restore(start);
        StorageHandle s(dir.path);
        ASSERT_EQ(LoadStorage(inst(), s.get()), GK_SUCCESS);
        FullDisk counting(0);
        uint32_t status = 0;
        fakeDelete(inst(), CreateKeyByName(inst(), s.get(), "alpha", pinBytes(pinA), pinA.size(), &status));
        ASSERT_EQ(status, GK_SUCCESS);
        calls = writeCalls.size();
        for (size_t n = 0; n < writeCalls.size() && firstKeyFileWrite == 0; ++n) {
            if (writeCalls[n].call == gostkern_internal::FILE_CALL_OPEN && endsWith(writeCalls[n].path, "alpha.key"))
                firstKeyFileWrite = n + 1;
        }
    }
    ASSERT_GT(firstKeyFileWrite, 1u);

    int opened = 0;
    for (size_t n = 1; n <= calls; ++n) {
        SCOPED_TRACE("disk full from write " + std::to_string(n) + " of " + std::to_string(calls));
        restore(start);
        {
            StorageHandle s(dir.path);
            ASSERT_EQ(LoadStorage(inst(), s.get()), GK_SUCCESS);
            uint32_t status = 0;
            Bytes value;
            std::string failedCall;
            {
                FullDisk full(n);
                _secretKey* key = CreateKeyByName(inst(), s.get(), "alpha", pinBytes(pinA), pinA.size(), &status);
                if (key != nullptr)
                    value = keyValue(key);
                fakeDelete(inst(), key);
                if (n <= writeCalls.size())
                    failedCall = std::to_string(writeCalls[n - 1].call) + " " + writeCalls[n - 1].path;
            }
            SCOPED_TRACE("first failed call: " + failedCall);
            if (n < firstKeyFileWrite) {
                // Only the copy and the lists were refused: the key serves.
                EXPECT_EQ(status, GK_SUCCESS);
                EXPECT_EQ(value, valueOf(1));
                EXPECT_EQ(readFile(dir.file("alpha.key")), start.at("alpha.key"));
            } else if (status == GK_SUCCESS) {
                EXPECT_EQ(value, valueOf(1));
            } else {
                EXPECT_TRUE(value.empty());
            }
            opened += status == GK_SUCCESS;
            // Space again: the same record opens the key.
            EXPECT_EQ(openedValue(inst(), s.get(), "alpha", pinA, &status, keyValue, fakeDelete), valueOf(1));
            EXPECT_EQ(status, GK_SUCCESS);
        }
        StorageHandle fresh(dir.path);
        ASSERT_EQ(LoadStorage(inst(), fresh.get()), GK_SUCCESS);
        uint32_t status = 0;
        EXPECT_EQ(openedValue(inst(), fresh.get(), "alpha", pinA, &status, keyValue, fakeDelete), valueOf(1));
        EXPECT_EQ(status, GK_SUCCESS);
    }
    EXPECT_GE(opened, static_cast<int>(firstKeyFileWrite) - 1);
    gostkern_internal::SetStorageSync(true);
    EXPECT_EQ(liveFakeKeys(), liveAtStart);
}

}  // namespace
