/*
 * Runs the benched program in a temporary home and gives the benches a handle on each process it
 * starts. BenchHome sets the environment and working folder of the whole bench process, and a
 * Child inherits both when it forks, so use() has to come before a Child is made. Child sends both
 * output streams to a file, which can be read while the process still runs, and keeps the exit
 * status once it has been collected. logIn talks to a service that is already listening.
 */
#include "ServiceBench.h"

#include <fcntl.h>
#include <stdlib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <any>
#include <cstdio>
#include <stdexcept>

#include "HttpClient.h"
#include "Program.h"
#include "SessionSupport.h"
#include "hoardix/Json.h"

namespace benchservice {

BenchHome::BenchHome() : windows_(home_.root / "windows")
{
    std::filesystem::create_directories(windows_);
}

void BenchHome::use() const
{
    // The programs find the test-only windows first (set once a process).
    [[maybe_unused]] static const bool windowsFirst = [] {
        // An earlier search path goes after the test folder: "/opt/lib" gives the folder, then
        // ":/opt/lib". An empty one is skipped, since the loader reads an empty entry as the
        // working folder. Running once keeps repeated calls from prepending again.
        std::string path = FAKE_WINDOWS_DIR;
        if (const char* given = std::getenv("LD_LIBRARY_PATH"); given != nullptr && *given != '\0')
            path += std::string(":") + given;
        return ::setenv("LD_LIBRARY_PATH", path.c_str(), 1) == 0;
    }();
    ::setenv("HOME", home_.home.c_str(), 1);
    ::setenv("TALVEX_COMMON_DATA", home_.common.c_str(), 1);
    ::setenv("TALVEX_FAKE_WINDOWS", windows_.c_str(), 1);
    std::filesystem::current_path(home_.work);
}

int BenchHome::run(const std::string& program, const std::vector<std::string>& arguments, const std::string& input,
                   bool mayFail) const
{
    use();
    // Each command truncates command.out, so the error text below holds this command's output
    // alone.
    Child child(program, arguments, home_.root / "command.out", input);
    const int status = child.wait();
    if (status != 0 && !mayFail)
        throw std::runtime_error(arguments.front() + " ended with " + std::to_string(status) + ": " +
                                 child.output());
    return status;
}

void BenchHome::makeGenerator(const std::string& program, const std::string& password) const
{
    run(program, {"create-config"});
    // Attempts 1 and 2 may fail and are cleaned up after; on attempt 3 mayFail is false, so run()
    // throws and the loop cannot go on forever.
    for (int attempt = 1;; ++attempt) {
        testservice::writeFile(windows_ / "answers", "seed random\n");
        if (run(program, {"init-rng", "--pin=-"}, password + "\n", attempt < 3) == 0)
            break;
        std::filesystem::remove(profile() / "stop_signal.txt");
        std::filesystem::remove(profile() / "init_files" / "keyBoxPrng");
    }
}

Child::Child(const std::string& program, const std::vector<std::string>& arguments,
             const std::filesystem::path& output, const std::string& input)
    : output_(output)
{
    int in[2];
    if (::pipe(in) != 0)
        throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ < 0)
        throw std::runtime_error("fork");
    if (pid_ == 0) {
        ::dup2(in[0], 0);
        ::close(in[0]);
        ::close(in[1]);
        // Both streams share one open file and its offset, so neither overwrites the other.
        const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(out, 1);
        ::dup2(out, 2);
        std::vector<std::string> copies{program};
        copies.insert(copies.end(), arguments.begin(), arguments.end());
        // Pointers are taken only once copies is complete, because growing it could move the
        // strings.
        std::vector<char*> argv;
        for (std::string& argument : copies)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(in[0]);
    // Closing the write end afterwards gives the child end of input, also when there was none to
    // send.
    if (!input.empty() && ::write(in[1], input.data(), input.size()) != static_cast<ssize_t>(input.size()))
        std::fprintf(stderr, "input not written to the child\n");
    ::close(in[1]);
}

Child::~Child()
{
    // Killing is followed by a wait, so no zombie process is left.
    if (running()) {
        ::kill(pid_, SIGKILL);
        wait();
    }
}

bool Child::running()
{
    // Once collected, the process id may belong to another process, so it is not queried again.
    if (done_)
        return false;
    int status = 0;
    // With WNOHANG the result is 0 while the child runs.
    if (::waitpid(pid_, &status, WNOHANG) != pid_)
        return true;
    done_ = true;
    // An exit with 3 gives 3; an end by a signal, such as SIGKILL, gives -1.
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return false;
}

int Child::wait()
{
    // Later calls return the stored status, also when running() was the one that collected it.
    if (!done_) {
        int status = 0;
        ::waitpid(pid_, &status, 0);
        done_ = true;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return status_;
}

std::string Child::output() const
{
    return testservice::readFile(output_);
}

std::string logIn(uint16_t port, const std::string& password, const std::filesystem::path& profile)
{
    testhttp::Request login;
    login.method = "POST";
    login.path = "/api/authenticate/user";
    login.body = sessiontest::ownIdentity(password);
    const testhttp::Reply reply = testhttp::send(port, login);
    if (reply.status != 200)
        throw std::runtime_error("log-in answered " + std::to_string(reply.status) + " " + reply.body);
    // The reply body is a single JSON string; any other JSON type makes any_cast throw.
    const std::string token = std::any_cast<hoardix::Json::String>(hoardix::Json::parse(reply.body)).text;
    sessiontest::markToken(profile, token);
    return token;
}

} // namespace benchservice
