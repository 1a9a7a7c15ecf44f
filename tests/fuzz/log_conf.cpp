// "log.conf" as the service reads it from its working folder: the bytes
// written there, the logging set up from them, and a line written in each
// level. The file-name keys are dropped from the input first: where the
// log file lies is the account's own choice, not parsing, and a fuzzer
// must not make files wherever its names point.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <easylogging++.h>

#include "FuzzCheck.h"
#include "Logging.h"

namespace {

std::filesystem::path folder;

void removeFolder()
{
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

// The text without the lines that name a file ("FILENAME", any case).
std::string withoutFileNames(const std::string& text)
{
    std::string out;
    for (size_t begin = 0; begin < text.size();) {
        size_t end = text.find('\n', begin);
        end = end == std::string::npos ? text.size() : end + 1;
        std::string line = text.substr(begin, end - begin);
        std::string upper = line;
        for (char& c : upper)
            if (c >= 'a' && c <= 'z')
                c = static_cast<char>(c - 'a' + 'A');
        if (upper.find("FILENAME") == std::string::npos)
            out += line;
        begin = end;
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    char made[] = "/tmp/talvex-fuzz-logconf-XXXXXX";
    FUZZ_CHECK(mkdtemp(made) != nullptr, "no temporary folder");
    folder = made;
    std::atexit(removeFolder);
    // The log file goes below the profile folder; the lines written to
    // standard output are dropped.
    ::setenv("HOME", made, 1);
    fuzz::dropStandardOutput();
    FUZZ_CHECK(::chdir(made) == 0, "can not enter " + folder.string());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text = withoutFileNames(std::string(reinterpret_cast<const char*>(data), size));
    {
        std::ofstream conf(folder / "log.conf", std::ios::binary | std::ios::trunc);
        conf << text;
    }
    try {
        setupLogging(logging::ConfChoice{false});
    } catch (const std::exception&) {
        return 0;
    }
    LOG(DEBUG) << "fuzz line";
    LOG(INFO) << "fuzz line";
    LOG(WARNING) << "fuzz line";
    LOG(ERROR) << "fuzz line";
    return 0;
}
