// A Talvex run by a service bench: a child process with its output in a
// file, and a log-in to the running service.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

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

// Logs in to the service on the port with the generator's password and
// records the token in the profile; the token.
std::string logIn(uint16_t port, const std::string& password, const std::filesystem::path& profile);

} // namespace benchservice
