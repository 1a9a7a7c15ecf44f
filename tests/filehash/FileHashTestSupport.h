// Files for the digest tool's tests and their digests by independent tools.
#ifndef TALVEX_FILEHASH_TEST_SUPPORT_H
#define TALVEX_FILEHASH_TEST_SUPPORT_H

#include <cstdint>
#include <string>
#include <vector>

namespace filehashtest {

// A fresh folder under the temporary folder, removed with the object.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

void writeFile(const std::string& path, const std::vector<uint8_t>& bytes);
// A sparse file of that size made by `truncate -s`.
void truncateTo(const std::string& path, uint64_t size);

// Upper-case hex of the 256-bit digest by Botan (Streebog-256) of the bytes.
std::string botanDigest(const std::vector<uint8_t>& bytes);
// Upper-case hex printed by `gost12sum` for the file.
std::string gostsumDigest(const std::string& path);
std::string upper(std::string text);

}  // namespace filehashtest

#endif
