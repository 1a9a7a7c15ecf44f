// Entry of the program Talvex: one command per process; after "start" the
// main thread drives the service's periodic tasks until one asks to stop.
#include <easylogging++.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <argh.h>
#include <gostkern.h>

#include "Command.h"
#include "Crypto/Engine.h"
#include "Logging.h"
#include "TalvexService.h"
#include "exceptions/Exceptions.h"
#include "platform/Credentials.h"
#include "platform/Platform.h"

namespace {

std::shared_ptr<TalvexService> runningService;

// The build's date and time are its commit's (see FullVersion.cmake): one
// commit, one program.
std::string banner()
{
    return std::string("Talvex ") + TALVEX_FULL_VERSION + " " + TALVEX_BUILD_DATE + " " + TALVEX_BUILD_TIME;
}

// The command of the line, as the running account does it.
int runWord(const argh::parser& line)
{
    std::shared_ptr<commands::Command> command;
    {
        const commands::Command base(line, {"user", "errorfile", "port", "pin"}, {"no-gui"});
        command = base.createChecked();
    }
    if (std::dynamic_pointer_cast<commands::Start>(command))
        logging::writeMissingConf();
    command->run();
    runningService = command->service;
    command.reset();
    if (!runningService)
        return commands::exitDone;
    return runTasks(*runningService);
}

// The exit status of `run`; what it throws is logged.
int guarded(const std::function<int()>& run)
{
    try {
        return run();
    } catch (const commands::ExitNow& exit) {
        return exit.code;
    } catch (const std::exception& error) {
        LOG(ERROR) << "Exiting with error: " << exceptions::logText(error);
    }
    return commands::exitError;
}

int runCommand(int argc, char** argv)
{
    const argh::parser line(argc, argv, argh::parser::PREFER_FLAG_FOR_UNREG_OPTION);
    // Every run takes only a "log.conf" of its own account; a missing one is
    // written only once the command line has turned out to be a start.
    logging::ConfChoice choice;
    choice.writeMissing = false;
    setupLogging(choice);
    LOG(INFO) << banner();
    // Root acting for an account: the account's work is done by a process
    // that has become the account.
    if (const std::optional<platform::AccountIds> account = commands::accountToBecome(line))
        return commands::runForAccount(line, *account, [&line] { return guarded([&line] { return runWord(line); }); });
    return runWord(line);
}

}  // namespace

int main(int argc, char** argv)
{
    // The command line and file names are UTF-8 already.
    platform::setLocale("ru_RU.UTF-8");
    CryptoLibrarySetGlobalVariables(crypto::handleLog, 1, 15);
    const int code = guarded([argc, argv] { return runCommand(argc, argv); });
    // The service and its engine log as they close: close them while the
    // logging library still stands.
    runningService.reset();
    return code;
}
