#include "Command.h"

#include "AccountPart.h"

#include <unistd.h>

#include <easylogging++.h>

#include <iostream>
#include <stdexcept>

#include "GlobalContext.h"
#include "Logging.h"
#include "Templates.h"
#include "Utils.h"
#include "exceptions/Exceptions.h"
#include "hoardix/StorageExceptions.h"
#include "platform/Credentials.h"
#include "platform/Platform.h"
#include "platform/SafeFolder.h"

namespace commands {

namespace {

std::filesystem::path errorFileOf(const argh::parser& line);
void writeErrorFile(const std::filesystem::path& file, const std::string& text);
void clearErrorFile(const std::filesystem::path& file);

// Where a refusal of an unknown word or option points to.
const char* const helpPointer = "; `Talvex help` lists the commands and options";

// The words whose work needs the account's own session or windows: the
// service (its sessions, tokens and password windows) and the PRNG's windows.
bool needsOwnSession(const std::string& word)
{
    return word.empty() || word == "start" || word == "init-rng" || word == "selftest-rng";
}

// A command line the program does not take: the error file says why.
[[noreturn]] void refuse(const argh::parser& line, const std::string& text)
{
    const exceptions::NotSupported error(text);
    writeErrorFile(errorFileOf(line), Command::errorText(error, error.code()));
    throw error;
}

// --user: a plain account name; another account than the running one only
// for root, only an existing one, and never for a word that needs the
// account's own session.
std::string userName(const argh::parser& line)
{
    const auto given = line.params().find("user");
    const std::string current = templates::variables::CurrentUserName().value();
    if (given == line.params().end() || given->second.empty())
        return current;
    const std::string name = stripQuotes(given->second);
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
        refuse(line, "Invalid user name `" + name + "`: an account name is expected");
    if (name == current)
        return name;
    if (::geteuid() != 0)
        refuse(line, "User `" + name + "` is not the account running the program (`" + current +
                         "`); only root may act for another user");
    try {
        if (!platform::accountExists(name))
            refuse(line, "No account named `" + name + "` exists on this machine: --user takes the login name of an "
                                                       "existing account");
    } catch (const platform::Error& error) {
        refuse(line, "The account `" + name + "` could not be looked up: " + error.what());
    }
    const std::string word = line.pos_args().size() > 1 ? line.pos_args()[1] : std::string();
    if (needsOwnSession(word)) {
        const std::string program = line.pos_args().empty() ? "Talvex" : line.pos_args()[0];
        const std::string shown = word.empty() ? "start" : word;
        refuse(line, "Command `" + shown + "` needs the session and windows of user `" + name + "` itself: run it as " +
                         name + " (logged in as " + name + ", or as root: runuser -u " + name + " -- " + program + " " +
                         shown + "), not with --user");
    }
    return name;
}

// The words whose work is all the account's own, done in a process that has
// become the account when root acts for it (AccountPart.h). The other words
// are root's own work (the trusted store, the usage text): root does them
// in its own process, reading a command's input file as the account.
bool accountsWork(const std::string& word)
{
    return word == "stop" || word == "create-config" || word == "update-config" || word == "add-certificate" ||
           word == "remove-certificate-by-usi" || word == "remove-certificate-by-subject-name";
}

std::filesystem::path folderOf(const std::filesystem::path& file)
{
    return file.parent_path().empty() ? std::filesystem::path(".") : file.parent_path();
}

// Replaces the error file with the text on one line (control characters
// escaped): a new file 0600, whatever the file there had, which goes to the
// owner of its folder when root writes it (the account's own folder: the
// account), else is the writer's. The one place that writes the error file.
// When it can not be written the log says so with the whole text, and the
// error that was to go there is thrown on as it was.
void writeErrorFile(const std::filesystem::path& file, const std::string& text)
{
    if (reportErrorToRoot(text))
        return;
    try {
        const platform::SafeFolder folder(folderOf(file), true);
        folder.replace(file.filename().string(), logging::escapedText(text), 0600);
    } catch (const platform::Error& error) {
        LOG(ERROR) << "The error file " << file.string() << " could not be written (" << error.what()
                   << "); the error: " << text;
    }
}

// After a command that succeeded: the error file of an earlier failure is
// removed, when it is the running account's own (for root, the folder
// owner's), so that no old failure is read as this command's.
void clearErrorFile(const std::filesystem::path& file)
{
    if (inAccountProcess())
        return;
    try {
        platform::SafeFolder(folderOf(file)).removeOwn(file.filename().string());
    } catch (const platform::Error& error) {
        if (error.code() != ENOENT)
            LOG(WARNING) << "The error file " << file.string() << " of an earlier failure could not be removed ("
                         << error.what() << ")";
    }
}

std::string positional(const argh::parser& line, size_t index)
{
    return index < line.pos_args().size() ? line.pos_args()[index] : std::string();
}

std::filesystem::path errorFileOf(const argh::parser& line)
{
    const auto given = line.params().find("errorfile");
    if (given == line.params().end() || given->second.empty())
        return "errorfile.txt";
    return given->second;
}

}  // namespace

std::optional<platform::AccountIds> accountToBecome(const argh::parser& line)
{
    const std::string name = userName(line);
    if (name == templates::variables::CurrentUserName().value() || !accountsWork(positional(line, 1)))
        return std::nullopt;
    try {
        return platform::accountIds(name);
    } catch (const platform::Error& error) {
        refuse(line, "The account `" + name + "` could not be looked up: " + error.what());
    }
}

int runForAccount(const argh::parser& line, const platform::AccountIds& account, const std::function<int()>& work)
{
    // Root's own part first: the machine's folders, where only root makes
    // the account's common folder (handed to it).
    createCommonFolders(account.name);
    const AccountOutcome outcome = runAsAccount(account, work);
    const std::filesystem::path file = errorFileOf(line);
    if (outcome.error)
        writeErrorFile(file, *outcome.error);
    else if (outcome.code == exitDone)
        clearErrorFile(file);
    return outcome.code;
}

std::string Command::inputFile() const
{
    const std::filesystem::path path(stripQuotes(argument));
    std::optional<platform::AccountIds> other;
    if (account != user.name) {
        try {
            other = platform::accountIds(account);
        } catch (const platform::Error& error) {
            throw exceptions::InvalidPEMFile(path, std::string("can not open the file: ") + error.what());
        }
    }
    try {
        return other ? readInputFileAs(*other, path) : platform::readInputFile(path);
    } catch (const platform::Error& error) {
        throw exceptions::InvalidPEMFile(path, "can not open the file: " + platform::inputFileRefusal(error.code()));
    }
}

std::string Command::Tag::toString() const
{
    if (const auto* text = std::get_if<std::string>(&value))
        return "[" + *text + "]";
    std::string joined;
    for (const Tag& item : std::get<std::vector<Tag>>(value)) {
        const std::string part = item.toString();
        if (!joined.empty() && !part.empty())
            joined += " ";
        joined += part;
    }
    return joined;
}

Command::NotImplemented::NotImplemented(const std::string& word)
    : message_("Command with name " + word + " is not implemented")
{
}

Command::Command(const argh::parser& line, const std::set<std::string>& parameters,
                 const std::set<std::string>& flags)
    : line(line), account(userName(line)), user(templates::variables::CurrentUserName().value()),
      word(positional(line, 1)),
      argument(positional(line, 2)),
      errorFile(errorFileOf(line))
{
    LOG(DEBUG) << "user is " << account;
    for (const std::string& flag : line.flags()) {
        if (!flags.count(flag))
            refuse(line, "Flag `" + flag + "` is not supported" + helpPointer);
    }
    for (const auto& [name, value] : line.params()) {
        if (name == "pin")
            LOG(INFO) << name;
        else
            LOG(INFO) << name << " " << value;
        if (!parameters.count(name))
            refuse(line, "Parameter `" + name + "` is not supported" + helpPointer);
    }
    globalContext()->noGui = line.flags().count("no-gui") > 0;
}

std::any Command::to_json() const
{
    return Dict{{"user", user.to_json()}, {"name", word}, {"argument", argument}};
}

std::optional<std::string> Command::parameter(const std::string& name) const
{
    const auto found = line.params().find(name);
    if (found == line.params().end())
        return std::nullopt;
    return found->second;
}

std::shared_ptr<Command> Command::create() const
{
    if (word.empty() || word == "start")
        return std::make_shared<Start>(*this);
    if (word == "stop")
        return std::make_shared<Stop>(*this);
    if (word == "create-config")
        return std::make_shared<CreateDefaultConfig>(*this);
    if (word == "update-config")
        return std::make_shared<UpdateConfig>(*this);
    if (word == "init-rng")
        return std::make_shared<InitRng>(*this);
    if (word == "selftest-rng")
        return std::make_shared<SelftestRng>(*this);
    if (word == "help")
        return std::make_shared<PrintHelp>(*this);
    if (word == "add-certificate")
        return std::make_shared<AddCertificate>(*this, "current");
    if (word == "add-root-certificate")
        return std::make_shared<AddCertificate>(*this, "TrustedCA");
    if (word == "remove-certificate-by-usi")
        return std::make_shared<RemoveCertificateByUsi>(*this, "current");
    if (word == "remove-root-certificate-by-usi")
        return std::make_shared<RemoveCertificateByUsi>(*this, "TrustedCA");
    if (word == "remove-certificate-by-subject-name")
        return std::make_shared<RemoveCertificateBySubjectName>(*this, "current");
    if (word == "remove-root-certificate-by-subject-name")
        return std::make_shared<RemoveCertificateBySubjectName>(*this, "TrustedCA");
    if (word == "add-crl")
        return std::make_shared<AddRevokedCertificatesList>(*this);
    if (word == "remove-crl-by-usi")
        return std::make_shared<RemoveRevokedCertificatesListByUsi>(*this);
    refuseCommandName(word);
}

void refuseCommandName(const std::string& word)
{
    throw exceptions::Base(1225, exceptions::Base::Description("Invalid command name: \"" + word + "\"" + helpPointer));
}

std::shared_ptr<Command> Command::createChecked() const
{
    try {
        return create();
    } catch (const exceptions::Base& error) {
        writeError(errorText(error, error.code()));
        throw;
    }
}

void Command::run()
{
    try {
        _execute();
        clearErrorFile(errorFile);
    } catch (const exceptions::Base& error) {
        writeError(errorText(error, error.code()));
        throw;
    } catch (const hoardix::exceptions::CanNotReadFile& error) {
        exceptions::ErrorFilesystem translated(error);
        writeError(errorText(translated, translated.code()));
        throw translated;
    } catch (const hoardix::exceptions::CanNotWriteFile& error) {
        exceptions::ErrorFilesystem translated(error);
        writeError(errorText(translated, translated.code()));
        throw translated;
    } catch (const hoardix::exceptions::IntegrityError& error) {
        exceptions::NoIntegrity translated(error);
        writeError(errorText(translated, translated.code()));
        throw translated;
    } catch (const std::filesystem::filesystem_error& error) {
        exceptions::ErrorFilesystem translated(error);
        writeError(errorText(translated, translated.code()));
        throw translated;
    } catch (const std::exception& error) {
        writeError(errorText(error, 0));
        throw;
    }
}

void Command::requireCommonFolder() const
{
    std::error_code error;
    if (std::filesystem::is_directory(user.commonDirectory, error))
        return;
    std::filesystem::path existing = user.commonDirectory.parent_path();
    while (existing.has_relative_path() && !std::filesystem::exists(existing, error))
        existing = existing.parent_path();
    if (::access(existing.c_str(), W_OK | X_OK) == 0)
        return;
    throw exceptions::ErrorFilesystem(std::optional<std::string>(
        "The common folder " + user.commonDirectory.string() + " of user " + user.name +
        " is missing and only root may make it; as root, run: install -d -m 0700 -o " + user.name + " " +
        user.commonDirectory.string()));
}

std::string configText(GOSTIntegrityStorage<std::vector<uint8_t>>& store)
{
    try {
        const std::vector<uint8_t> text = store.get(configUsi());
        return std::string(text.begin(), text.end());
    } catch (const hoardix::exceptions::IntegrityError& error) {
        const std::vector<std::filesystem::path> files = store.files(configUsi());
        const std::string shown = files.empty() ? std::string("configuration") : files.front().string();
        throw exceptions::NoIntegrity(error, "The configuration " + shown +
                                                 " does not match its digest file: after changing it by hand, "
                                                 "or when update-config was stopped, run `update-config` again");
    }
}

std::string Command::errorText(const std::exception& error, uint64_t code)
{
    const auto* known = dynamic_cast<const exceptions::Base*>(&error);
    return "[" + std::to_string(code) + "] " + (known != nullptr ? known->shownText() : std::string(error.what()));
}

void Command::writeError(const std::string& text) const
{
    writeErrorFile(errorFile, text);
}

void Command::log(const std::string& text, const Tag& extra) const
{
    LOG(INFO) << Tag(std::vector<Tag>{tag(), extra}).toString() << " " << text;
}

void Command::_execute()
{
    throw NotImplemented(word);
}

}  // namespace commands
