// Running a program as another account from a test. A checkout may sit in a
// folder that only its owner can enter (a home on Debian 12 is 0700), so that
// account could not reach the build's program or the libraries it loads.
//
//   testsupport::ProgramCopy copy(TALVEX_PROGRAM);
//   // in the child, after setuid:
//   setenv("LD_LIBRARY_PATH", copy.folder().c_str(), 1);
//   execv(copy.program().c_str(), argv);
//
// ProgramCopy copies the program and every library the loader takes for it
// from outside the system folders (/lib, /lib64, /usr), as `ldd` resolves them
// under the test's own LD_LIBRARY_PATH (so test stand-ins such as the fake
// windows are copied in their place), into one fresh 0755 folder under /tmp,
// which goes with the object. `extra` names more files to copy beside them
// (libraries opened with dlopen, scripts). Failures throw std::runtime_error.
//
// unreachableByOthers(path) says why another account cannot reach a folder or
// file of the test's (its own temporary folders, say), or gives "" when it
// can: a test skips with that text instead of failing for a reason of the
// machine.
#ifndef TALVEX_TESTS_OTHER_ACCOUNT_H
#define TALVEX_TESTS_OTHER_ACCOUNT_H

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace testsupport {

// "" when every folder from the root down to `path` lets other accounts
// through and `path` itself can be read by them; else what stops them.
inline std::string unreachableByOthers(const std::filesystem::path& path)
{
    const std::filesystem::path absolute = std::filesystem::absolute(path);
    std::filesystem::path walked = absolute.root_path();
    std::vector<std::filesystem::path> chain{walked};
    for (const auto& part : absolute.relative_path()) {
        walked /= part;
        chain.push_back(walked);
    }
    for (const auto& step : chain) {
        struct stat info {};
        if (::stat(step.c_str(), &info) != 0)
            return step.string() + " does not exist";
        const bool last = step == chain.back();
        if (S_ISDIR(info.st_mode) && (info.st_mode & S_IXOTH) == 0)
            return step.string() + " cannot be entered by other accounts (mode " +
                   std::to_string((info.st_mode >> 6) & 7) + std::to_string((info.st_mode >> 3) & 7) +
                   std::to_string(info.st_mode & 7) + ")";
        if (last && (info.st_mode & S_IROTH) == 0)
            return step.string() + " cannot be read by other accounts";
    }
    return "";
}

class ProgramCopy {
public:
    explicit ProgramCopy(const std::filesystem::path& program, const std::vector<std::filesystem::path>& extra = {})
    {
        std::string pattern = "/tmp/talvex-other-account-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("ProgramCopy: mkdtemp under /tmp failed");
        folder_ = pattern;
        try {
            std::filesystem::permissions(folder_, std::filesystem::perms(0755));
            const std::string reason = unreachableByOthers(folder_);
            if (!reason.empty())
                throw std::runtime_error("ProgramCopy: " + reason);
            program_ = folder_ / program.filename();
            copy(program, program_, 0755);
            for (const Library& library : libraries(program))
                copy(library.file, folder_ / library.name, 0755);
            for (const auto& file : extra)
                copy(file, folder_ / file.filename(), 0755);
        } catch (...) {
            std::error_code ignored;
            std::filesystem::remove_all(folder_, ignored);
            throw;
        }
    }

    ~ProgramCopy()
    {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    ProgramCopy(const ProgramCopy&) = delete;
    ProgramCopy& operator=(const ProgramCopy&) = delete;

    // The copied program.
    const std::filesystem::path& program() const { return program_; }
    // The folder of the copies: the LD_LIBRARY_PATH of the run.
    const std::filesystem::path& folder() const { return folder_; }

private:
    struct Library {
        std::string name;            // as the program asks for it
        std::filesystem::path file;  // as the loader found it
    };

    static bool systemFile(const std::string& file)
    {
        for (const char* prefix : {"/lib/", "/lib64/", "/usr/"})
            if (file.rfind(prefix, 0) == 0)
                return true;
        return false;
    }

    static std::string quoted(const std::string& text)
    {
        std::string result = "'";
        for (char c : text)
            result += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return result + "'";
    }

    // The lines "name => file (address)" of ldd whose file lies outside the system folders.
    static std::vector<Library> libraries(const std::filesystem::path& program)
    {
        FILE* pipe = ::popen(("ldd " + quoted(program.string()) + " 2>&1").c_str(), "r");
        if (!pipe)
            throw std::runtime_error("ProgramCopy: cannot run ldd");
        std::string output;
        char buffer[4096];
        size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
            output.append(buffer, n);
        if (::pclose(pipe) != 0)
            throw std::runtime_error("ProgramCopy: ldd " + program.string() + " failed: " + output);
        std::vector<Library> found;
        std::istringstream lines(output);
        std::string line;
        while (std::getline(lines, line)) {
            std::istringstream words(line);
            std::string name, arrow, file;
            if (!(words >> name >> arrow >> file) || arrow != "=>")
                continue;
            if (file == "not")
                throw std::runtime_error("ProgramCopy: " + program.string() + " misses " + name);
            if (!systemFile(file))
                found.push_back({name, file});
        }
        return found;
    }

    static void copy(const std::filesystem::path& from, const std::filesystem::path& to, unsigned mode)
    {
        std::error_code error;
        std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, error);
        if (error)
            throw std::runtime_error("ProgramCopy: copying " + from.string() + ": " + error.message());
        std::filesystem::permissions(to, std::filesystem::perms(mode));
    }

    std::filesystem::path folder_;
    std::filesystem::path program_;
};

}  // namespace testsupport

#endif
