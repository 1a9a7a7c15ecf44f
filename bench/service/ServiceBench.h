// A Talvex run by a service bench: its home, a child process with its
// output in a file, and a log-in to the running service.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "TemporaryHome.h"

namespace benchservice {

// A child running a program with arguments, its output in a file.
class Child {
public:
    Child(const std::string& program, const std::vector<std::string>& arguments,
          const std::filesystem::path& output, const std::string& input = "");
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool running();
    int wait();
    std::string output() const;
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    bool done_ = false;
    int status_ = -1;
    std::filesystem::path output_;
};

// A temporary home of a bench's Talvex with the test-only windows' folder.
// Two may be in use at once: each command runs in its own.
class BenchHome {
public:
    BenchHome();

    // Points HOME, the common folder and the windows at this home, and the
    // working folder into it.
    void use() const;
    // Runs the program with the arguments (and the input) in this home; its
    // exit status. Throws for any other than 0 unless `mayFail`.
    int run(const std::string& program, const std::vector<std::string>& arguments, const std::string& input = "",
            bool mayFail = false) const;
    // Writes the configuration and makes the generator with the password
    // (the engine's routine test of a new generator refuses a sound one now
    // and then: such a run is tried again with a new seed).
    void makeGenerator(const std::string& program, const std::string& password) const;

    std::filesystem::path profile() const { return home_.home / ".Talvex"; }
    const testsupport::TemporaryHome& home() const { return home_; }

private:
    testsupport::TemporaryHome home_;
    std::filesystem::path windows_;
};

// Logs in to the service on the port with the generator's password and
// records the token in the profile; the token.
std::string logIn(uint16_t port, const std::string& password, const std::filesystem::path& profile);

} // namespace benchservice
