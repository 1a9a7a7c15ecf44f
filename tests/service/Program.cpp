/*
 * Starts the program under test with fork and execv, feeds it input through a pipe and collects
 * its output in a file. run() creates a Child, waits for it and reads the file before the
 * destructor removes it; runKilledAt() wraps run() in environment variables that the child
 * inherits. The child's exit is kept in status_, because a process can be reaped only once. The
 * file helpers take digests from the gost12sum command, and the record and integrity list helpers
 * build on them.
 */
#include "Program.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "OtherAccount.h"
#include "TimeScale.h"

namespace testservice {

namespace {

// Keeps output files apart within one test process: the second child of process 812 writes
// child-812-2.out.
int counter = 0;

// Another account runs a copy that it can reach, made at its first run.
const testsupport::ProgramCopy& otherAccountCopy()
{
    static const testsupport::ProgramCopy copy(TALVEX_PROGRAM);
    return copy;
}

}  // namespace

Child::Child(const std::vector<std::string>& arguments, const std::string& input, std::optional<uid_t> uid)
{
    outputFile_ = std::filesystem::current_path().parent_path() /
                  ("child-" + std::to_string(::getpid()) + "-" + std::to_string(++counter) + ".out");
    std::string program = TALVEX_PROGRAM;
    std::string libraries;
    // The account's own group, and no supplementary group of the test's.
    gid_t gid = uid ? *uid : 0;
    // An account without a passwd entry keeps the group whose number equals its uid.
    if (uid)
        if (const passwd* entry = ::getpwuid(*uid))
            gid = entry->pw_gid;
    // Done before the fork, so that the copy belongs to the test process and later children use it
    // again.
    if (uid) {
        program = otherAccountCopy().program().string();
        libraries = otherAccountCopy().folder().string();
    }
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ < 0)
        throw std::runtime_error("fork");
    // The child closes its own write end too: left open, it would keep standard input from ever
    // reaching its end.
    if (pid_ == 0) {
        ::dup2(pipeFds[0], 0);
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        // Opened before the account changes, so the account needs no right to create files here.
        const int out = ::open(outputFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(out, 1);
        ::dup2(out, 2);
        // The groups go first: after setuid a plain account may no longer change them. Status 121
        // means the switch failed, 127 that execv did.
        if (uid && (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(*uid) != 0))
            ::_exit(121);
        if (!libraries.empty())
            ::setenv("LD_LIBRARY_PATH", libraries.c_str(), 1);
        std::vector<char*> argv;
        argv.push_back(program.data());
        std::vector<std::string> copies = arguments;
        for (std::string& argument : copies)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(pipeFds[0]);
    // A write may take fewer bytes than asked, so the next one continues behind those already
    // written.
    size_t written = 0;
    while (written < input.size()) {
        const ssize_t n = ::write(pipeFds[1], input.data() + written, input.size() - written);
        if (n <= 0)
            break;
        written += static_cast<size_t>(n);
    }
    ::close(pipeFds[1]);
}

Child::~Child()
{
    // Without a status the child is not yet reaped, so its pid cannot have passed to another
    // process. With one, it could have.
    if (!status_) {
        ::kill(pid_, SIGKILL);
        int ignored = 0;
        ::waitpid(pid_, &ignored, 0);
    }
    std::error_code ignored;
    std::filesystem::remove(outputFile_, ignored);
}

// Also reaps an ended child and stores its status; an end by signal is stored as -1, as a timeout
// is.
bool Child::running()
{
    if (status_)
        return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return false;
    }
    return true;
}

int Child::wait(std::chrono::milliseconds timeout)
{
    const auto end = std::chrono::steady_clock::now() + testsupport::scaled(timeout);
    while (running()) {
        if (std::chrono::steady_clock::now() >= end) {
            ::kill(pid_, SIGKILL);
            int ignored = 0;
            ::waitpid(pid_, &ignored, 0);
            status_ = -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Set on both ways out of the loop: by running() when it returns false, or by the timeout
    // above.
    return *status_;
}

std::string Child::output() const
{
    return readFile(outputFile_);
}

Result run(const std::vector<std::string>& arguments, const std::string& input, std::optional<uid_t> uid)
{
    Child child(arguments, input, uid);
    Result result;
    result.status = child.wait(std::chrono::seconds(60));
    result.output = child.output();
    return result;
}

Result runKilledAt(const std::string& preload, const std::vector<std::string>& arguments, unsigned long killAt,
                   const std::filesystem::path& folder, const std::filesystem::path& count)
{
    ::setenv("LD_PRELOAD", preload.c_str(), 1);
    ::setenv("TALVEX_CRASH_AT", std::to_string(killAt).c_str(), 1);
    ::setenv("TALVEX_CRASH_FOLDERS", folder.c_str(), 1);
    ::setenv("TALVEX_CRASH_COUNT", count.c_str(), 1);
    ::setenv("TALVEX_CRASH_FROM_START", "1", 1);
    const Result result = run(arguments);
    for (const char* name :
         {"LD_PRELOAD", "TALVEX_CRASH_AT", "TALVEX_CRASH_FOLDERS", "TALVEX_CRASH_COUNT", "TALVEX_CRASH_FROM_START"})
        ::unsetenv(name);
    return result;
}

// A file that cannot be opened reads as empty text.
std::string readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeFile(const std::filesystem::path& path, const std::string& content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

std::string gostDigest(const std::filesystem::path& path)
{
    const std::string command = "gost12sum '" + path.string() + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        throw std::runtime_error("popen gost12sum");
    char buffer[256] = {0};
    const size_t n = std::fread(buffer, 1, sizeof buffer - 1, pipe);
    ::pclose(pipe);
    // The digest leads the output, before the file name; a shorter output is refused below.
    std::string digest(buffer, n < 64 ? n : 64);
    for (char& c : digest)
        if (c >= 'a' && c <= 'f')
            c = static_cast<char>(c - 'a' + 'A');
    if (digest.size() != 64)
        throw std::runtime_error("gost12sum gave no digest for " + path.string());
    return digest;
}

std::string gostDigestBytes(const std::filesystem::path& path)
{
    const std::string hex = gostDigest(path);
    std::string bytes;
    // Two digits make one byte: "4F" becomes 79, and 64 digits give 32 bytes.
    for (size_t i = 0; i < hex.size(); i += 2)
        bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

bool recordReads(const std::filesystem::path& data)
{
    // Checked first, since gostDigest() throws when it gets no digest.
    if (!std::filesystem::exists(data))
        return false;
    const std::string digest = gostDigestBytes(data);
    const std::filesystem::path digestFile = data.string() + ".digest";
    const std::filesystem::path staged = data.parent_path() / ("." + data.filename().string() + ".digest.staged");
    return (std::filesystem::exists(digestFile) && readFile(digestFile) == digest) ||
           (std::filesystem::exists(staged) && readFile(staged) == digest);
}

void writeIntegrityList(const std::filesystem::path& folder, const std::string& text)
{
    // The list must be on disk before its digest is taken from it.
    writeFile(folder / "integrity_list.txt", text);
    writeFile(folder / "integrity_list.txt.digest", gostDigestBytes(folder / "integrity_list.txt"));
}

}  // namespace testservice
