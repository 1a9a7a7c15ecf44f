// Helpers of the session tests: a temporary profile folder, processes to claim
// and the identity of this test process.
#ifndef TALVEX_TESTS_AUTH_SESSION_SUPPORT_H
#define TALVEX_TESTS_AUTH_SESSION_SUPPORT_H

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

namespace sessiontest {

// Points HOME at a new empty folder while it lives.
class TemporaryHome {
public:
    TemporaryHome();
    ~TemporaryHome();
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path tokens() const { return path_ / ".Talvex" / "tokens"; }
    // Creates or deletes the marker file of a token text.
    void mark(const std::string& token) const;
    void unmark(const std::string& token) const;

private:
    std::filesystem::path path_;
    std::optional<std::string> previous_;
};

// A child process that sleeps until it is ended (at destruction), optionally
// through "runuser -u <account>".
class Sleeper {
public:
    explicit Sleeper(const std::optional<std::string>& account = std::nullopt);
    ~Sleeper();
    // The pid of the sleep program itself.
    pid_t pid() const { return sleeper_; }

private:
    pid_t child_ = -1;
    pid_t sleeper_ = -1;
};

// The pid of a process that has ended and been reaped.
pid_t deadPid();
// The file name of this test program.
std::string ownExecutableName();
// The log-in body of this test process under its account, with the PIN.
std::string ownIdentity(const std::string& pin);
// The same without a PIN, so that the service asks for it in its window.
std::string ownIdentity();
// Writes the marker file of a token text into the profile's "tokens"
// folder (made when missing), as the account's clients mark their tokens.
void markToken(const std::filesystem::path& profile, const std::string& token);

}  // namespace sessiontest

#endif
