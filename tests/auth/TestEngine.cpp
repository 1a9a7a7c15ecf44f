/*
 * Builds crypto engines over one profile folder and scripts the windows they ask. The window
 * folder is published through an environment variable, so a later factory redirects the windows
 * for the whole process. Answers go in through one file and the calls made come back through
 * another. Process-wide logging is set up separately, once.
 */
#include "TestEngine.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#include <gostkern.h>

#include "Logging.h"

namespace fs = std::filesystem;

namespace authtest {

namespace {

// A file that can't be opened reads as empty text, so calls() gives an empty list while there is
// no log.
std::string readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

}  // namespace

EngineFactory::EngineFactory(fs::path home, fs::path windows) : home_(std::move(home)), windows_(std::move(windows))
{
    fs::create_directories(windows_);
    setenv("TALVEX_FAKE_WINDOWS", windows_.c_str(), 1);
}

void EngineFactory::answers(const std::string& text) const
{
    writeFile(windows_ / "answers", text);
}

std::vector<std::string> EngineFactory::calls() const
{
    std::vector<std::string> lines;
    std::istringstream in(readFile(windows_ / "calls.log"));
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Engines made by one factory share the same folders, so a later one works on the key storage an
// earlier one left.
std::shared_ptr<crypto::Engine> EngineFactory::make(const crypto::authentication::EngineArgument& argument) const
{
    return std::make_shared<crypto::Engine>(home_ / "crypto_storage" / "default", "default",
                                            crypto::Engine::Metastorages{}, [](const std::string&) {},
                                            home_ / "init_files", argument.first.second, argument.second,
                                            home_ / "stop_signal.txt");
}

void setUpProcess()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    CryptoLibrarySetGlobalVariables(crypto::handleLog, 1, 15);
    // log.conf in the working folder and the log below the profile, as the
    // service has them, in a folder of this run.
    static const fs::path folder = fs::temp_directory_path() / ("talvex-auth-log-" + std::to_string(getpid()));
    fs::create_directories(folder);
    // Registered after the static folder was built, so it runs before that path is destroyed.
    std::atexit([] {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    });
    // The working folder and HOME are switched just for setupLogging and put back afterwards, so a
    // test's temporary HOME stays in force.
    const fs::path working = fs::current_path();
    const char* home = std::getenv("HOME");
    const std::string savedHome = home ? home : "";
    setenv("HOME", folder.c_str(), 1);
    fs::current_path(folder);
    setupLogging();
    fs::current_path(working);
    setenv("HOME", savedHome.c_str(), 1);
    logging::configuration()->set(el::Level::Global, el::ConfigurationType::ToStandardOutput, "false");
    el::Loggers::reconfigureAllLoggers(*logging::configuration());
}

}  // namespace authtest
