/*
 * Remembers, from one pass over files to the next, which pairs of data and digest files were
 * confirmed, as keyed 64-bit fingerprints of their name and file state. A pass looks pairs up in
 * the sorted set left by the pass before and notes those it finds or newly confirms. When it ends,
 * its notes replace that set, so a pair it did not note is forgotten.
 */
#include "hoardix/ConfirmedFiles.h"

#include <sys/random.h>
#include <time.h>

#include <algorithm>
#include <cerrno>

#include "safefiles/SafeFiles.h"

namespace hoardix::integrity {

namespace {

int64_t nanoseconds(const struct timespec& time)
{
    return static_cast<int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

uint64_t rotate(uint64_t value, int bits)
{
    // Bits must be 1 to 63, since shifting a 64-bit value by 64 is undefined.
    return (value << bits) | (value >> (64 - bits));
}

// The rounds of SipHash-2-4 over 64-bit words, closed by their count.
class Sip {
public:
    explicit Sip(const uint64_t key[2])
        : v0_(key[0] ^ 0x736f6d6570736575ULL), v1_(key[1] ^ 0x646f72616e646f6dULL),
          v2_(key[0] ^ 0x6c7967656e657261ULL), v3_(key[1] ^ 0x7465646279746573ULL)
    {
    }

    void add(uint64_t word)
    {
        v3_ ^= word;
        round();
        round();
        v0_ ^= word;
        ++words_;
    }

    uint64_t finish()
    {
        // Only the low eight bits of the count survive the shift. An 11-byte name makes 2 words,
        // its length 1 and the two file states 12, so 15 goes into the top byte.
        add(words_ << 56);
        v2_ ^= 0xff;
        for (int i = 0; i < 4; ++i)
            round();
        return v0_ ^ v1_ ^ v2_ ^ v3_;
    }

private:
    void round()
    {
        v0_ += v1_;
        v1_ = rotate(v1_, 13) ^ v0_;
        v0_ = rotate(v0_, 32);
        v2_ += v3_;
        v3_ = rotate(v3_, 16) ^ v2_;
        v0_ += v3_;
        v3_ = rotate(v3_, 21) ^ v0_;
        v2_ += v1_;
        v1_ = rotate(v1_, 17) ^ v2_;
        v2_ = rotate(v2_, 32);
    }

    uint64_t v0_, v1_, v2_, v3_;
    uint64_t words_ = 0;
};

// The change time matters most: writing a file moves it, and setting the modification time back
// does not restore it. Access time is left out because reading may alter it.
void addState(Sip& sip, const struct stat& file)
{
    sip.add(static_cast<uint64_t>(file.st_dev));
    sip.add(static_cast<uint64_t>(file.st_ino));
    sip.add(static_cast<uint64_t>(file.st_size));
    sip.add(static_cast<uint64_t>(file.st_mode));
    sip.add(static_cast<uint64_t>(nanoseconds(file.st_mtim)));
    sip.add(static_cast<uint64_t>(nanoseconds(file.st_ctim)));
}

}  // namespace

ConfirmedFiles::ConfirmedFiles() = default;

ConfirmedFiles::Pass::Pass(ConfirmedFiles& confirmed, bool fineStamps) : confirmed_(confirmed)
{
    if (!fineStamps) {
        abandoned_ = true;
        return;
    }
    // The key is drawn once and kept, because fingerprints made under another key would match
    // nothing.
    if (!confirmed_.keyed_) {
        // Without a secret nothing is remembered: every pass reads all.
        size_t have = 0;
        auto* key = reinterpret_cast<unsigned char*>(confirmed_.key_);
        while (have < sizeof confirmed_.key_) {
            const ssize_t got = ::getrandom(key + have, sizeof confirmed_.key_ - have, 0);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            have += static_cast<size_t>(got);
        }
        confirmed_.keyed_ = have == sizeof confirmed_.key_;
        if (!confirmed_.keyed_)
            abandoned_ = true;
    }
    // The clock that stamps files, read before any file of the pass is.
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    // Read at the start so that a file changed during the pass is not remembered: a further change
    // in the same clock tick could leave its stamp the same.
    agedBefore_ = nanoseconds(now);
    noted_.reserve(confirmed_.fingerprints_.size());
}

ConfirmedFiles::Pass::~Pass()
{
    if (abandoned_)
        return;
    // The binary search of the next pass needs this order. An abandoned pass returns before here
    // and leaves the earlier set as it was.
    std::sort(noted_.begin(), noted_.end());
    noted_.shrink_to_fit();
    confirmed_.fingerprints_.swap(noted_);
}

uint64_t ConfirmedFiles::Pass::fingerprint(std::string_view name, const struct stat& data,
                                           const struct stat& digest) const
{
    Sip sip(confirmed_.key_);
    for (size_t at = 0; at < name.size(); at += 8) {
        uint64_t word = 0;
        for (size_t i = at; i < name.size() && i < at + 8; ++i)
            word |= static_cast<uint64_t>(static_cast<unsigned char>(name[i])) << (8 * (i - at));
        sip.add(word);
    }
    // Short last words are filled with zero bytes, so the length is what tells a name from the
    // same name with NULs after it.
    sip.add(name.size());
    addState(sip, data);
    addState(sip, digest);
    return sip.finish();
}

bool ConfirmedFiles::Pass::aged(const struct stat& file) const
{
    return IsFineChangeStamp(&file.st_ctim) != 0 && nanoseconds(file.st_ctim) < agedBefore_;
}

bool ConfirmedFiles::Pass::confirmedBefore(std::string_view name, const struct stat& data, const struct stat& digest)
{
    if (abandoned_ || confirmed_.fingerprints_.empty())
        return false;
    const uint64_t print = fingerprint(name, data, digest);
    if (!std::binary_search(confirmed_.fingerprints_.begin(), confirmed_.fingerprints_.end(), print))
        return false;
    // Noted again, or the swap at the end of the pass would drop it. No age check is needed, as
    // the same stamps passed it when first confirmed.
    noted_.push_back(print);
    return true;
}

void ConfirmedFiles::Pass::confirmed(std::string_view name, const struct stat& data, const struct stat& digest)
{
    if (!abandoned_ && aged(data) && aged(digest))
        noted_.push_back(fingerprint(name, data, digest));
}

}  // namespace hoardix::integrity
