// Set-up of the engine's PRNG: an instance opened from the PIN-protected key
// box "keyBoxPrng" of the init-files folder, or made from a new seed under a
// new password and tested statistically.
#ifndef TALVEX_CRYPTO_PRNG_H
#define TALVEX_CRYPTO_PRNG_H

#include <any>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gostkern.h>

#include "Crypto/Check.h"

namespace crypto {

class Prng {
public:
    using Instance = std::shared_ptr<_cryptoLibraryInstance>;

    // Creates the folder (with its parents) when it is missing; failing
    // that, throws exceptions::ErrorFilesystem.
    Prng(std::filesystem::path folder, std::string storage, std::optional<std::string> password, Failure failure,
         std::filesystem::path errorFile);

    // Opens the key box with the kept password, or with one asked for;
    // wrong passwords cost attempts.
    Instance open(uint64_t& attempts);
    // The same with a candidate in place of the kept password (none: one is
    // asked for). The kept password changes only when the key box opened.
    Instance open(uint64_t& attempts, const std::optional<std::string>& candidate);
    // A new key box from the seed and the password, statistically tested.
    // A failure is written into the error file before it is thrown on.
    Instance create();
    // Takes a 32-byte seed from the seed window.
    void collectSeed();
    // Asks for a new password and keeps it.
    void askNewPassword(const std::string& prompt);
    // Keeps a password given otherwise (the command line, standard input).
    void setPassword(std::string password) { password_ = std::move(password); }
    // Forgets the kept password: the next open asks for one.
    void clearPassword() { password_.reset(); }
    // The check of open: 65535 with the instance (a raw pointer) in result.
    uint32_t openWithPassword(std::string candidate, std::any& result);

    const std::filesystem::path& folder() const { return folder_; }
    const std::string& storage() const { return storage_; }
    const std::optional<std::string>& password() const { return password_; }

private:
    using InitData = std::shared_ptr<_prngInitDataAdvanced>;

    InitData makeInitData(PRNGinitType type, const std::string& password, const uint8_t* seed, uint32_t& status) const;
    // Retries while the engine answers 20 (the key box busy or unwritable).
    _cryptoLibraryInstance* makeInstance(_prngInitDataAdvanced* data, uint32_t& status) const;
    void checkSpace(uint32_t status) const;

    std::filesystem::path folder_;
    std::string storage_;
    std::optional<std::string> password_;
    InitData initData_;
    std::vector<uint8_t> seed_;
    std::filesystem::path errorFile_;
    Failure failure_;
};

// The routine statistical test of a generator (PrngRegControlMargin): runs on
// fresh output keep a score, a run refused near its bound adding one and a
// passing run taking one away. The routine passes at -2 (two passing runs
// more than refused ones), fails at +7, at a refusal far past a bound (a
// constant or biased stream), or when regControlRuns runs decided nothing;
// a failed routine answers its last refusal. Any other status (an engine
// failure) is answered at once.
//
// A sound generator's run is refused near a bound with a chance p of at most
// 0.03797 (byte frequency 0.01162, ones and changes 0.00097 each, a run of 25
// bits 0.02441) and far past one with f at most 8.353e-11. Its score reaches
// +7 before -2 with (r^2 - 1) / (r^9 - 1), r = (1 - p) / p, below 1.49e-10,
// and the cap adds 4.3e-12; a routine takes 2.17 runs on average, so it
// fails a sound generator with at most 1.54e-10 + 2.17 f, below 3.4e-10. A
// generator whose runs are refused 9 times in 10 fails with 0.988, one
// refused 3 times in 4 with 0.889.
struct RegControlRun {
    uint32_t status;
    bool marginal;  // a refusal near its bound
};
constexpr int regControlRuns = 24;
constexpr int regControlPassScore = -2;
constexpr int regControlFailScore = 7;
bool statisticalRefusal(uint32_t status);
uint32_t regControl(const std::function<RegControlRun()>& run);
uint32_t regControl(_cryptoLibraryInstance* instance);

// The folder as the engine takes it: UTF-8 in the "ANSI" code page.
std::string ansiPath(const std::filesystem::path& path);
// Creates a folder with its parents or throws exceptions::ErrorFilesystem
// with "<what> at <folder> : <message> (code: <number>)".
void createFolder(const std::filesystem::path& folder, const std::string& what);

}  // namespace crypto

#endif
