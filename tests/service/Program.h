// Runs the built Talvex as a child process in the test's temporary home.
#ifndef TALVEX_TESTS_SERVICE_PROGRAM_H
#define TALVEX_TESTS_SERVICE_PROGRAM_H

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace testservice {

struct Result {
    int status = -1;     // exit status, or -1 when killed for the timeout
    std::string output;  // standard output and error
};

// A child running Talvex with the arguments; its output goes to a file.
class Child {
public:
    // input: written to the child's standard input, which is then closed.
    // uid: the account to run as (root runs as itself when empty); that
    // account runs a copy of the program it can reach (OtherAccount.h).
    Child(const std::vector<std::string>& arguments, const std::string& input = "",
          std::optional<uid_t> uid = std::nullopt);
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // Waits at most `timeout` for the exit; the status, or -1 (the child is then killed).
    int wait(std::chrono::milliseconds timeout);
    bool running();
    std::string output() const;
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
    std::filesystem::path outputFile_;
};

// Runs to the end (at most 60 s).
Result run(const std::vector<std::string>& arguments, const std::string& input = "",
           std::optional<uid_t> uid = std::nullopt);
// Runs to the end as run() does, under the crash library `preload`
// (tests/engine_api/CrashPreload.cpp) counting from the start of the process
// the calls that change files under `folder`: killed right before call
// `killAt` (0: counts only), the count left in the file `count`.
Result runKilledAt(const std::string& preload, const std::vector<std::string>& arguments, unsigned long killAt,
                   const std::filesystem::path& folder, const std::filesystem::path& count);

std::string readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, const std::string& content);
// gost12sum of a file: the 64 hex digits in upper case.
std::string gostDigest(const std::filesystem::path& path);
// The 32 bytes of gost12sum's digest.
std::string gostDigestBytes(const std::filesystem::path& path);
// Whether the record file reads as the stores read it: its digest file
// ("<name>.digest") or the digest staged beside it (".<name>.digest.staged")
// holds the digest of its bytes. False when the file is missing.
bool recordReads(const std::filesystem::path& data);
// The integrity list "integrity_list.txt" in `folder` with the text, and its
// digest file beside it, as an installation writes them.
void writeIntegrityList(const std::filesystem::path& folder, const std::string& text);

}  // namespace testservice

#endif
