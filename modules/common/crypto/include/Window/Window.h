// The bridge to the password and seed windows: a secret sent with a request
// is used as given; otherwise a modal window asks the desktop user, or, with
// --no-gui, exceptions::NoGui describes the window for the client to show.
#ifndef TALVEX_CRYPTO_WINDOW_H
#define TALVEX_CRYPTO_WINDOW_H

#include <any>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "Crypto/Check.h"

namespace crypto::window {

// Password attempts left per name; one table for the process.
class Attempts {
public:
    static constexpr uint64_t defaultCount = 10;

    // The name's count, first set to the default when the name is new.
    uint64_t& get(const std::string& name);

private:
    std::unordered_map<std::string, uint64_t> counts_;
};

// The table of the process, made before main runs.
extern Attempts attempts;

// Checks a candidate password, filling the result (an opened key, an
// instance): 65535 right, 26 wrong, any other status a failure.
using Check = std::function<uint32_t(std::string candidate, std::any& result)>;

class Password {
public:
    enum Kind { Existent = 0, New = 1 };

    Password(std::string text, std::string storage, std::optional<std::string> container = std::nullopt,
             uint64_t maximum = 64, std::optional<std::string> given = std::nullopt);

    // Shows one window and returns what was typed, up to the first zero byte.
    // The window not shown: exceptions::ErrorWindow; closed: exceptions::Cancelled.
    std::string show(int kind, const std::optional<std::string>& errorText = std::nullopt) const;

    // An existing password, checked by `check`; each wrong one costs one of
    // `attempts`, a right one sets it back to 10. Returns the check's result.
    std::any ask_existent(const Check& check, uint64_t& attempts, const std::string& what, const Failure& failure,
                          bool runAction) const;

    // A new password of 8 to maximum bytes.
    std::string ask_new() const;

    // The no-GUI descriptions of the two windows.
    std::string existentDescription(uint64_t attempts) const;
    std::string newDescription() const;

    const std::string& text() const { return text_; }
    const std::string& storage() const { return storage_; }
    const std::optional<std::string>& container() const { return container_; }
    uint64_t maximum() const { return maximum_; }
    const std::optional<std::string>& given() const { return given_; }

private:
    bool fits(const std::string& password) const;
    std::any finish(uint32_t status, const std::string& context, const Failure& failure, bool runAction,
                    uint64_t& attempts, std::any& result) const;
    void wrong(uint64_t& attempts, const std::string& what) const;

    std::string text_;
    std::string storage_;
    std::optional<std::string> container_;
    uint64_t maximum_;
    std::optional<std::string> given_;
};

// The no-GUI description of the seed window.
std::string randomSequenceDescription();

// A seed of `size` bytes from the seed window (32, the window's result size).
std::vector<uint8_t> random_sequence(size_t size);

// Whether the process runs without windows.
bool noGui();

}  // namespace crypto::window

#endif
