// Client-facing errors: each carries its code, its message and the complete
// HTTP reply that goes back when it leaves a resource. Building one logs an
// ERROR line "<code> <message> ; default response: <status>" (not for 65535),
// except while the code that catches it logs it (logging::LoggedByCatcher).
#ifndef TALVEX_EXCEPTIONS_EXCEPTIONS_H
#define TALVEX_EXCEPTIONS_EXCEPTIONS_H

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <httpserver.hpp>

#include "hoardix/Json.h"

namespace exceptions {

using Action = std::function<void(const std::string&)>;
using Reply = std::shared_ptr<httpserver::http_response>;

// The texts joined by " : ".
std::string join(std::initializer_list<std::string> texts);
std::string join(const std::vector<std::string>& texts);
// join([context, message]) with a context, else the message.
std::string describe(const std::optional<std::string>& context, const std::string& message);
// A client's text as messages and log lines show it: whole up to 64 bytes,
// else its first 64 bytes (cut before a partial UTF-8 character), "..." and
// its length: "<first bytes>... (<n> bytes)".
std::string excerpt(const std::string& text);

class Base : public std::exception {
public:
    struct Description {
        explicit Description(std::string text) : text(std::move(text)) {}
        // Only the first `shown` bytes go to a terminal: the rest repeats
        // what kind of error it is.
        Description(std::string text, size_t shown) : text(std::move(text)), shown(shown) {}
        std::string text;
        size_t shown = std::string::npos;
    };

    // Without a reply the default one is ErrorResponse(code, message, 500).
    Base(const uint64_t& code, Description description, std::optional<Reply> response = std::nullopt,
         std::optional<Action> action = std::nullopt);

    const char* what() const noexcept override { return description_.text.c_str(); }
    // The message as a terminal or the error file shows it to the person at
    // the command line.
    std::string shownText() const { return description_.text.substr(0, description_.shown); }
    uint64_t code() const { return code_; }
    // The ERROR line that building the error writes, unless it was built
    // while its catcher logs it (logging::LoggedByCatcher): for a catcher
    // that lets such an error go on as it is.
    void log() const;
    const Reply& response() const { return response_; }
    const std::optional<Action>& action() const { return action_; }

private:
    uint64_t code_;
    Description description_;
    Reply response_;
    std::optional<Action> action_;
};

// An error's message for a log line: what a terminal shows, and the rest
// for the log file only (logging::fileOnly).
std::string logText(const std::exception& error);

class Application : public Base {
public:
    explicit Application(const std::string& text);
    explicit Application(const std::exception& error);
};

class Cancelled : public Base {
public:
    explicit Cancelled(const std::string& context);
};

class ErrorDigest : public Base {
public:
    ErrorDigest(const std::string& action, const std::string& usi, const std::string& detail);
};

class ErrorFilesystem : public Base {
public:
    explicit ErrorFilesystem(const std::optional<std::string>& context = std::nullopt);
    explicit ErrorFilesystem(const std::exception& error);
};

class ErrorParameters : public Base {
public:
    ErrorParameters(const std::string& action, const std::string& subject,
                    const std::optional<std::string>& usi, const std::string& detail);
};

class ErrorSigning : public Base {
public:
    ErrorSigning(const std::string& subject, const std::string& detail);
};

class ErrorWindow : public Base {
public:
    explicit ErrorWindow(const std::string& detail);
};

class FailedSelftest : public Base {
public:
    FailedSelftest(const std::optional<std::string>& context, const std::string& testName,
                   const std::string& result);
};

class InvalidCertificate : public Base {
public:
    explicit InvalidCertificate(const std::string& detail);
};

class InvalidCommandName : public Base {
public:
    explicit InvalidCommandName(const std::string& word);
};

class InvalidJson : public Base {
public:
    // The message shows the text as excerpt() gives it.
    InvalidJson(const std::string& text, const std::string& detail);
};

class InvalidPEMFile : public Base {
public:
    InvalidPEMFile(const std::filesystem::path& path, const std::string& detail);
};

class InvalidPassword : public Base {
public:
    InvalidPassword(const std::string& context, const uint64_t& attemptsLeft);
};

class InvalidSign : public Base {
public:
    InvalidSign(const hoardix::Json::String& data, const std::string& subject);
};

class NoGui : public Base {
public:
    explicit NoGui(const std::string& text);
};

class NoIntegrity : public Base {
public:
    explicit NoIntegrity(const std::exception& error, const std::optional<std::string>& context = std::nullopt);
};

class NotFound : public Base {
public:
    NotFound(const std::string& subject, const std::string& name);
};

class NotSupported : public Base {
public:
    explicit NotSupported(const std::string& text);
};

class NotVerifiedData : public Base {
public:
    explicit NotVerifiedData(const std::vector<uint8_t>& bytes);
};

class NotVerifiedHash : public Base {
public:
    explicit NotVerifiedHash(const std::vector<uint8_t>& digest);
};

class OverPasswordAttempts : public Base {
public:
    explicit OverPasswordAttempts(const std::optional<std::string>& context = std::nullopt);
};

class Repeated : public Base {
public:
    explicit Repeated(const std::string& usi);
    // With a sentence on what is stored under the USI, as "message" beside
    // "usi" in the reply.
    Repeated(const std::string& usi, const std::string& message);
};

class ZeroSize : public Base {
public:
    explicit ZeroSize(const std::string& subject);
};

namespace authentication {

// Reply: status 401 without body.
class Base : public exceptions::Base {
public:
    Base(const uint64_t& code, const std::string& message);
};

// A token stands in messages only as its last 10 characters.
std::string shortToken(const std::string& token);

class RepeatedToken : public Base {
public:
    explicit RepeatedToken(const std::string& token);
};

class NoUser : public Base {
public:
    explicit NoUser(const std::string& token);
};

class NoTokenFile : public Base {
public:
    explicit NoTokenFile(const std::string& token);
};

class TokenExpired : public Base {
public:
    explicit TokenExpired(const std::string& token);
};

class InvalidHandleValue : public Base {
public:
    InvalidHandleValue();
};

}  // namespace authentication

}  // namespace exceptions

#endif
