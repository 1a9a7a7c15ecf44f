// Root's run for another account (--user): the account's part of the work is
// done by a child process that has become that account for good
// (platform::becomeAccount) before it touches anything, so the kernel judges
// each of its opens, writes and signals as the account's own. Root's process
// keeps what is root's: its log (the child's lines come to it through a
// pipe and it writes them), its error file and the machine's trusted store.
//
//   const AccountOutcome outcome = runAsAccount(account, [] { return work(); });
//   // outcome.code: the child's exit status; outcome.error: its "[code] message"
#ifndef TALVEX_ACCOUNT_PART_H
#define TALVEX_ACCOUNT_PART_H

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "platform/Credentials.h"

namespace commands {

// What the account's process reported.
struct AccountOutcome {
    int code = 0;                      // its exit status; exitError when it was killed
    std::optional<std::string> error;  // the "[code] message" of its failure
    std::optional<std::string> data;   // what it handed to root (handToRoot)
    std::optional<int> refusal;        // the errno it handed to root (refuseToRoot)
};

// The most seconds root waits for the account's process. The longest word
// it runs is an add-certificate of a 64 MiB file: some 100 000 certificates,
// each written with 3 fsyncs (about 12 ms on a busy disk), some 20 minutes.
constexpr unsigned accountProcessLimit = 3600;
// The most seconds the account's process may be kept stopped (SIGSTOP or
// SIGTSTP of the account, which may signal its own process); no word stops
// it of its own.
constexpr unsigned accountStopLimit = 5;
// The most seconds in all the account's process waits for locks of the
// account's stores that another process holds (the account's own service or
// a program of its that keeps them locked): past them the word gives up and
// says why.
constexpr unsigned accountStoreWait = 5;
// accountProcessLimit, or a shorter time given in seconds by the variable
// TALVEX_ACCOUNT_PROCESS_SECONDS of root's own environment.
unsigned accountProcessSeconds();

// Runs `work` in a child that has become `account` (HOME set to the account's
// home) and waits for it; the child's log lines are written by this process
// as they come. The child keeps nothing of root's terminal: its standard
// input is /dev/null, what it prints on its standard output and error comes
// through pipes to this process's own (escaped, a line at a time), and it
// has a session of its own; it clears its dumpable flag before and after it
// drops root's ids, and is killed when this process ends. A child that could not become the account does nothing and
// reports why. A child still running after accountProcessSeconds(), or
// stopped for accountStopLimit seconds in all, is killed, and the outcome
// says it did not finish in time. What the child
// sends is bounded: a line or an error text at
// most 1 MiB (the child cuts longer ones), data at most
// platform::inputFileLimit bytes; past that it is killed and the outcome
// says so. platform::Error when no child can be made.
AccountOutcome runAsAccount(const platform::AccountIds& account, const std::function<int()>& work);

// The input file of a command, read by a child that has become `account`
// (platform::readInputFile there). platform::Error with the errno of the
// refusal; std::runtime_error when the child could not read at all.
std::string readInputFileAs(const platform::AccountIds& account, const std::filesystem::path& path);

// Whether this process is the account's process of root's run.
bool inAccountProcess();
// In the account's process: the text for the error file goes to root, which
// writes it; true. False in any other process.
bool reportErrorToRoot(const std::string& text);
// In the account's process: hands `data` (at most platform::inputFileLimit
// bytes) or an errno to root.
void handToRoot(const std::string& data);
void refuseToRoot(int code);

}  // namespace commands

#endif
