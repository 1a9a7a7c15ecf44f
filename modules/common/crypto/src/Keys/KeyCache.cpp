/*
 * Keeps opened keys for a limited idle time, found by USI and by the digest of the PIN that opened
 * them. The list runs from the latest use to the oldest: a hit and a new entry go to the front,
 * while the size limit and expiry take from the back. size_ is kept by hand and has to change with
 * each change of entries_.
 */
#include "Crypto/KeyCache.h"

#include <easylogging++.h>

#include "platform/Platform.h"

namespace crypto {

Keys::Keys(double lifetime, Clock clock) : lifetime_(lifetime), clock_(std::move(clock))
{
    // A caller may pass its own clock; the default is monotonic, so setting the system time
    // neither expires nor prolongs an entry.
    if (!clock_)
        clock_ = [] { return static_cast<int64_t>(platform::monotonicNanoseconds()); };
}

std::optional<Keys::Key> Keys::get(const hoardix::Usi& usi, const std::vector<uint8_t>& pinDigest)
{
    LOG(DEBUG) << "Keys::get " << usi;
    // Expired entries go first, so that an entry unused for longer than the
    // lifetime is never handed out again.
    clean();
    std::optional<Key> result;
    for (auto entry = entries_.begin(); entry != entries_.end(); ++entry) {
        if (static_cast<const std::string&>(entry->usi) != usi)
            continue;
        if (entry->pinDigest != pinDigest) {
            // Another PIN drops the entry, so the next request has to open the key from storage.
            // The return has to follow at once, as the loop's iterator is no longer valid.
            erase(usi);
            return std::nullopt;
        }
        LOG(DEBUG) << "found " << usi;
        entry->lastUse = clock_();
        // Moves the node without copying the key and keeps the order by last use that clean()
        // relies on.
        entries_.splice(entries_.begin(), entries_, entry);
        result = entries_.front().key;
        break;
    }
    return result;
}

void Keys::insert(const hoardix::Usi& usi, Key key, const std::vector<uint8_t>& pinDigest)
{
    LOG(DEBUG) << "Keys::insert " << usi;
    if (size_ >= limit) {
        LOG(DEBUG) << "_keys size reach limit (" << limit << "), pop_back";
        entries_.pop_back();
        --size_;
    }
    entries_.push_front(Entry{usi, pinDigest, std::move(key), clock_()});
    ++size_;
    LOG(DEBUG) << "inserted, _keys size is " << size_;
}

void Keys::erase(const hoardix::Usi& usi)
{
    LOG(DEBUG) << "Keys::erase " << usi;
    for (auto entry = entries_.begin(); entry != entries_.end(); ++entry) {
        if (static_cast<const std::string&>(entry->usi) == usi) {
            LOG(DEBUG) << "_keys.erase " << usi;
            entries_.erase(entry);
            --size_;
            return;
        }
    }
}

bool Keys::expired(const Entry& entry, int64_t now) const
{
    // The lifetime is in seconds and the clock in nanoseconds: 300 becomes 3e11. An entry exactly
    // that old is still kept.
    return static_cast<double>(now) > static_cast<double>(entry.lastUse) + lifetime_ * 1e9;
}

void Keys::clean()
{
    LOG(DEBUG) << "Keys::clean";
    const int64_t now = clock_();
    // The list is ordered by last use, so the expired entries are a run at the back.
    auto first = entries_.end();
    while (first != entries_.begin()) {
        auto previous = std::prev(first);
        if (!expired(*previous, now))
            break;
        LOG(DEBUG) << previous->usi << " expired";
        first = previous;
    }
    if (first != entries_.end()) {
        LOG(DEBUG) << "some expired, erasing";
        // Counted before the erase, which makes `first` invalid.
        size_ -= static_cast<size_t>(std::distance(first, entries_.end()));
        entries_.erase(first, entries_.end());
    }
}

}  // namespace crypto
