/*
 * Wires three resources under the module's prefix and carries out the integrity check. A check
 * request takes a snapshot of the listed digests and file states, compares it with the last one
 * that passed, and digests the files only when the two differ. A failed check writes the stop
 * signal and is also the answer to the client.
 */
#include "CoreApiModule.h"

#include <sys/stat.h>

#include <easylogging++.h>

#include "Logging.h"
#include "Responses.h"
#include "Templates.h"
#include "exceptions/Exceptions.h"

namespace {

Version coreVersion() { return moduleVersion("core"); }

}  // namespace

CoreApiModule::CoreApiModule(std::vector<std::shared_ptr<Metastorage>> storages, std::shared_ptr<EngineHolder> holder,
                             IntegrityList integrityList, StopSignal stopSignal)
    : ApiModule(coreVersion()), selftest_(holder, std::move(storages), stopSignal),
      integrity_(std::move(integrityList), stopSignal), rng_(holder)
{
}

// The resources are passed by address and are members of the module, so the module has to stay
// alive while the server can still route to them.
void CoreApiModule::_registerResources(httpserver::webserver& server, const std::string& prefix)
{
    _registerResource(server, prefix + "/selftest", &selftest_);
    _registerResource(server, prefix + "/integrity", &integrity_);
    _registerResource(server, prefix + "/selftestRngPeriodical", &rng_);
}

IntegrityResource::IntegrityResource(IntegrityList integrityList, StopSignal stopSignal)
    : integrityList_(std::move(integrityList)), stopSignal_(std::move(stopSignal))
{
}

bool IntegrityResource::FileState::operator==(const FileState& other) const
{
    return found == other.found && device == other.device && inode == other.inode && size == other.size &&
           modified == other.modified && changed == other.changed;
}

IntegrityResource::Snapshot IntegrityResource::snapshot() const
{
    Snapshot result;
    for (const auto& [file, digest] : integrityList_.parse()) {
        FileState state;
        struct stat status {};
        // A failed stat leaves the state at its defaults, so the file still has an entry and the
        // snapshot differs from one in which it was found.
        if (::stat(templates::expand(file).c_str(), &status) == 0) {
            state.found = true;
            state.device = status.st_dev;
            state.inode = status.st_ino;
            state.size = static_cast<uint64_t>(status.st_size);
            // Seconds and nanoseconds are joined into one count: 2 s and 5 ns give 2000000005. The
            // cast comes first so that the multiplication is done in 64 bits.
            state.modified = int64_t(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
            state.changed = int64_t(status.st_ctim.tv_sec) * 1000000000 + status.st_ctim.tv_nsec;
        }
        result.emplace(file, std::make_pair(digest, state));
    }
    return result;
}

// One file without a state is enough to keep a pass from being remembered; an empty list counts as
// complete.
bool IntegrityResource::complete(const Snapshot& snapshot)
{
    for (const auto& entry : snapshot)
        if (!entry.second.second.found)
            return false;
    return true;
}

std::shared_ptr<httpserver::http_response> IntegrityResource::render_POST(const httpserver::http_request&)
{
    // Held while the files are digested too, so a second request waits and can then reuse the pass
    // of the first.
    const std::lock_guard<std::mutex> lock(checking_);
    try {
        // Taken inside the try block, so an exception from reading the list counts as a failed
        // check and writes the stop signal.
        const Snapshot before = snapshot();
        if (passed_ && *passed_ == before)
            return statusResponse(200);
        // The old pass is dropped before the check: if check() throws, no earlier pass is left to
        // match.
        passed_.reset();
        integrityList_.check();
        // A digest of the files, not repeated while they stay as they are:
        // the service's own line, whoever asked.
        const logging::ServiceLines own;
        LOG(INFO) << "Integrity of " << before.size() << " listed files checked";
        // Kept only when nothing moved while the files were digested.
        if (complete(before) && snapshot() == before)
            passed_ = before;
        return statusResponse(200);
    } catch (const std::exception& error) {
        // The failure explains the stop, whoever asked.
        const logging::ReasonLines reasons;
        const exceptions::NoIntegrity failure(error, std::string("checking integrity"));
        stopSignal_.write(std::string("Stopping because failed integrity check: ") + failure.what());
        return failure.response();
    }
}
