// The engines that test log-ins build: real ones over the scripted windows
// (TALVEX_FAKE_WINDOWS), in folders below a test's profile folder, and the
// process-wide set-up the service does before serving (engine globals, logging).
#ifndef TALVEX_TESTS_AUTH_TEST_ENGINE_H
#define TALVEX_TESTS_AUTH_TEST_ENGINE_H

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Crypto/Engine.h"
#include "Users/SessionUser.h"

namespace authtest {

// Engines whose key storage, PRNG key box and error file live below `home`;
// the scripted windows read `windows`/answers.
class EngineFactory {
public:
    EngineFactory(std::filesystem::path home, std::filesystem::path windows);

    // The script of window answers, replacing the one before.
    void answers(const std::string& text) const;
    // Lines of the windows' call log.
    std::vector<std::string> calls() const;
    // As the service's factory: the log-in's PRNG password and new-PRNG flag.
    std::shared_ptr<crypto::Engine> make(const crypto::authentication::EngineArgument& argument) const;

private:
    std::filesystem::path home_;
    std::filesystem::path windows_;
};

// Once per test program: the engine's globals, logging set up in a folder of
// its own as the service does (lines to the file only), HOME restored after.
void setUpProcess();

}  // namespace authtest

#endif
