// What the last pass over an integrity pair's folder confirmed: for each item
// whose data and digest matched, a fingerprint of the two files' state
// (device, inode, size, change and modification times) and its name. A later
// pass takes an item whose files are in a state it confirmed as confirmed
// without reading them again: any write to a file, a rename over it or its
// replacement moves its change time, which no account can set back.
//
// A file is stamped by the kernel's coarse clock, so a file changed again
// within the tick in which it was read could keep its times: only files whose
// change time lies before the tick in which the pass began are remembered
// (a later change stamps them with that tick or a later one); those newer
// are read by every pass until one begins after them. Where the stamps are
// coarser (seconds, whole milliseconds) or come from another machine's clock
// (a network file system), nothing is remembered. The fingerprints are
// keyed with a secret of the process, so that no one can make a file whose
// state hashes as a confirmed one.
#ifndef TALVEX_HOARDIX_CONFIRMED_FILES_H
#define TALVEX_HOARDIX_CONFIRMED_FILES_H

#include <sys/stat.h>

#include <cstdint>
#include <string_view>
#include <vector>

namespace hoardix::integrity {

class ConfirmedFiles {
public:
    ConfirmedFiles();

    // One pass: it asks what the previous one confirmed and notes what it
    // confirms itself, which replaces that when it ends.
    class Pass {
    public:
        // Over a file system whose change times do not tell every change
        // (StampsChangesFinely false) nothing is taken or noted.
        Pass(ConfirmedFiles& confirmed, bool fineStamps);
        ~Pass();
        Pass(const Pass&) = delete;
        Pass& operator=(const Pass&) = delete;

        // Whether the previous pass confirmed the item in these states; it
        // is noted as confirmed by this pass too when it was.
        bool confirmedBefore(std::string_view name, const struct stat& data, const struct stat& digest);
        // Notes the item confirmed in these states (the states of the
        // files as they were read), when both changed before the pass began.
        void confirmed(std::string_view name, const struct stat& data, const struct stat& digest);
        // Keeps the previous pass's notes and notes nothing more.
        void abandon() { abandoned_ = true; }

    private:
        uint64_t fingerprint(std::string_view name, const struct stat& data, const struct stat& digest) const;
        bool aged(const struct stat& file) const;

        ConfirmedFiles& confirmed_;
        std::vector<uint64_t> noted_;
        int64_t agedBefore_ = 0;
        bool abandoned_ = false;
    };

private:
    uint64_t key_[2] = {0, 0};
    bool keyed_ = false;
    // Sorted.
    std::vector<uint64_t> fingerprints_;
};

}  // namespace hoardix::integrity

#endif
