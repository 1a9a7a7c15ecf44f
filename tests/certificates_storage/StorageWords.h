// What the tests of the storage words run as processes share: the USIs a
// run logged, and a file of verifier fixtures joined.
#ifndef TALVEX_TESTS_CERTIFICATES_STORAGE_WORDS_H
#define TALVEX_TESTS_CERTIFICATES_STORAGE_WORDS_H

#include <filesystem>
#include <string>
#include <vector>

#include "Program.h"

namespace storagetest {

inline const std::filesystem::path verifierFixtures =
    std::filesystem::path(TALVEX_TEST_DATA) / "certificates_storage" / "verifier";

// The USIs the run logged as "[add] [...] [usi] <usi>", in order.
inline std::vector<std::string> addedUsis(const std::string& output)
{
    std::vector<std::string> usis;
    const std::string marker = "[usi] ";
    for (size_t at = output.find(marker); at != std::string::npos; at = output.find(marker, at + 1)) {
        const size_t end = output.find('\n', at);
        usis.push_back(output.substr(at + marker.size(), end - at - marker.size()));
    }
    return usis;
}

// The verifier fixtures `parts` one after another in the file `path`; the path.
inline std::filesystem::path joinedFixtures(const std::filesystem::path& path, const std::vector<std::string>& parts)
{
    std::string text;
    for (const std::string& part : parts)
        text += testservice::readFile(verifierFixtures / part);
    testservice::writeFile(path, text);
    return path;
}

}  // namespace storagetest

#endif
