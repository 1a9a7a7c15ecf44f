// The command words of the program: the base command made from the command
// line, the factory that turns it into the concrete command, and the runner
// that reports every failure with its code into the error file.
#ifndef TALVEX_COMMAND_H
#define TALVEX_COMMAND_H

#include <any>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include <argh.h>

#include "GOSTIntegrityStorage.h"
#include "IntegrityList.h"
#include "Metastorage.h"
#include "User.h"
#include "hoardix/File.h"
#include "hoardix/Json.h"
#include "hoardix/Usi.h"
#include "platform/Credentials.h"

class TalvexService;

namespace commands {

// The text of the account's configuration. A text that does not match its
// digest (changed by hand, or an update-config stopped on the way) is refused
// as exceptions::NoIntegrity saying to run update-config again.
std::string configText(GOSTIntegrityStorage<std::vector<uint8_t>>& store);

// Ends the process at once with the code, past the error file. Not a
// std::exception, so that no runner reports it.
struct ExitNow {
    int code;
};

// Exit statuses of the program (-1 is seen as 255 on Linux).
// A service ends with exitStopped however it stopped (`stop`, integrity,
// self-test, session end, clock); only its callers know what they asked.
const int exitDone = 0;
const int exitStopped = 1;
const int exitError = 255;

// What `stop` writes into the stop signal.
extern const char* const stopRequestText;

class Command : public hoardix::Json {
public:
    // One text, or a list of tags.
    struct Tag {
        Tag() = default;
        Tag(const char* text) : value(std::string(text)) {}
        Tag(std::string text) : value(std::move(text)) {}
        Tag(std::vector<Tag> list) : value(std::move(list)) {}
        // "[text]", or the items' texts joined by blanks.
        std::string toString() const;

        std::variant<std::string, std::vector<Tag>> value = std::vector<Tag>{};
    };

    class NotImplemented : public std::exception {
    public:
        explicit NotImplemented(const std::string& word);
        const char* what() const noexcept override { return message_.c_str(); }

    private:
        std::string message_;
    };

    // The account acted for (--user: a plain account name, and the running
    // account's own unless the program runs as root), the running account's
    // user and folders, the word and argument, the error file (--errorfile,
    // else "errorfile.txt"); options outside the allowed sets and a refused
    // user name throw exceptions::NotSupported, written into the error file
    // first.
    Command(const argh::parser& line, const std::set<std::string>& parameters, const std::set<std::string>& flags);
    Command(const Command&) = default;
    virtual ~Command() = default;

    // {"user", "name", "argument"}
    std::any to_json() const override;

    // The concrete command of the word; else an exceptions::Base of code
    // 1225 with the text of exceptions::InvalidCommandName and where the
    // words are listed.
    std::shared_ptr<Command> create() const;
    // create, writing an exceptions::Base into the error file first.
    std::shared_ptr<Command> createChecked() const;
    // _execute, writing what leaves it into the error file first.
    void run();

    static std::string errorText(const std::exception& error, uint64_t code);
    void log(const std::string& text, const Tag& extra) const;

    hoardix::File<std::string> stop_signal() const { return stopSignal(user); }
    std::shared_ptr<GOSTIntegrityStorage<std::vector<uint8_t>>> configStorage() const
    {
        return commands::configStorage(user);
    }
    static hoardix::Usi configUsi() { return commands::configUsi(); }
    std::shared_ptr<Storages> storages() const { return commands::storages(user); }

    // The bytes of the input file named by the argument, read as `account`
    // could read them: by this process, or for another account by a process
    // that has become it. exceptions::InvalidPEMFile saying why a file is
    // refused (platform::readInputFile).
    std::string inputFile() const;

    // The value of a parameter (the first one given), if any.
    std::optional<std::string> parameter(const std::string& name) const;

    argh::parser line;
    // Whom the command acts for; another account than the running one only
    // in root's process doing root's own work (the trusted store).
    std::string account;
    // The running account: a process works in its own folders only.
    User user;
    std::string word;
    std::string argument;
    std::filesystem::path errorFile;
    std::shared_ptr<TalvexService> service;

protected:
    virtual void _execute();
    // The installation makes the user's common folder: when it is missing and
    // the account may not make it, an exceptions::ErrorFilesystem names the
    // command that root runs.
    void requireCommonFolder() const;
    virtual Tag tag() const { return Tag(); }

private:
    void writeError(const std::string& text) const;
};

// Root's run for another account whose work is the account's own (every
// word but those of the trusted store and help): that account, else none.
// A refused --user throws exceptions::NotSupported as the Command does.
std::optional<platform::AccountIds> accountToBecome(const argh::parser& line);
// Runs `work` (the whole command, as the account runs it itself) in a
// process that has become `account` (AccountPart.h), after root's own part
// (the account's common folder); root writes the error file from what the
// process reported, or clears it after a success. The process's exit status.
int runForAccount(const argh::parser& line, const platform::AccountIds& account, const std::function<int()>& work);

class Start : public Command {
public:
    explicit Start(const Command& base) : Command(base) {}
    // The list's store over the parent of the user's common folder.
    std::shared_ptr<IntegrityList::Store> integrity_storage() const;
    IntegrityList::Source integrity_list() const;

protected:
    void _execute() override;

private:
    // The service's HTTP server; a port it cannot take is said with who
    // holds it.
    void startServer(TalvexService& running, std::optional<uint16_t> port) const;
};

class Stop : public Command {
public:
    explicit Stop(const Command& base) : Command(base) {}

protected:
    void _execute() override;
};

class CreateDefaultConfig : public Command {
public:
    explicit CreateDefaultConfig(const Command& base) : Command(base) {}
    // --port: decimal digits only, 1 to 65535.
    std::optional<std::string> port() const;

protected:
    void _execute() override;
    Tag tag() const override { return Tag(std::vector<Tag>{"add", "config"}); }
};

class UpdateConfig : public Command {
public:
    explicit UpdateConfig(const Command& base) : Command(base) {}

protected:
    void _execute() override;
};

// init-rng and selftest-rng: a new PRNG from a new seed under a password from
// --pin (--pin=- reads one line of standard input once the seed is in) or
// from the new-password window; selftest-rng first opens the existing one.
class InitRng : public Command {
public:
    explicit InitRng(const Command& base) : Command(base) {}

protected:
    void _execute() override;
    virtual bool opensExisting() const { return false; }
};

class SelftestRng : public InitRng {
public:
    explicit SelftestRng(const Command& base) : InitRng(base) {}

protected:
    bool opensExisting() const override { return true; }
};

// add-certificate, add-root-certificate: each certificate of the file that the
// storage can take; the blocks skipped (already present, wrong storage) are
// named in the output.
class AddCertificate : public Command {
public:
    AddCertificate(const Command& base, std::string storage) : Command(base), storage(std::move(storage)) {}
    std::string storage;

protected:
    void _execute() override;
    Tag tag() const override { return Tag(std::vector<Tag>{"add", "certificate"}); }
};

class RemoveCertificateByUsi : public Command {
public:
    RemoveCertificateByUsi(const Command& base, std::string storage) : Command(base), storage(std::move(storage)) {}
    std::string storage;

protected:
    void _execute() override;
    Tag tag() const override { return Tag(std::vector<Tag>{"remove", "certificate"}); }
};

class RemoveCertificateBySubjectName : public Command {
public:
    RemoveCertificateBySubjectName(const Command& base, std::string storage)
        : Command(base), storage(std::move(storage))
    {
    }
    std::string storage;

protected:
    void _execute() override;
    Tag tag() const override { return Tag(std::vector<Tag>{"remove", "certificate"}); }
};

// add-crl: every revocation list of the file into "TrustedCA", all or none.
class AddRevokedCertificatesList : public Command {
public:
    explicit AddRevokedCertificatesList(const Command& base) : Command(base) {}

protected:
    void _execute() override;
    Tag tag() const override { return Tag(std::vector<Tag>{"add", "revoked certificates list"}); }
};

class RemoveRevokedCertificatesListByUsi : public Command {
public:
    explicit RemoveRevokedCertificatesListByUsi(const Command& base) : Command(base) {}

protected:
    void _execute() override;
    Tag tag() const override { return Tag(std::vector<Tag>{"remove", "revoked certificates list"}); }
};

// Throws the error of a word that names no command (code 1225).
[[noreturn]] void refuseCommandName(const std::string& word);

// `help`: the usage text; `help WORD`: its first line and that command's lines.
class PrintHelp : public Command {
public:
    explicit PrintHelp(const Command& base) : Command(base) {}
    static const char* const usage;

protected:
    void _execute() override;
};

}  // namespace commands

#endif
