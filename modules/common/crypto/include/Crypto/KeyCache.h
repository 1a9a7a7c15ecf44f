// The cache of opened secret keys: by USI and the digest of the PIN that
// opened each key, most recently used first, entries expiring after a
// lifetime without use.
#ifndef TALVEX_CRYPTO_KEYS_H
#define TALVEX_CRYPTO_KEYS_H

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <vector>

#include <gostkern.h>

#include "hoardix/Usi.h"

namespace crypto {

class Keys {
public:
    using Key = std::shared_ptr<_secretKey>;
    // Steady clock reading in nanoseconds.
    using Clock = std::function<int64_t()>;

    static constexpr size_t limit = 1024;

    // Lifetime in seconds after the last use; the clock defaults to the
    // monotonic clock.
    explicit Keys(double lifetime, Clock clock = {});

    // The key of the front-most entry of the USI when its PIN digest equals
    // the given one; a different digest drops that entry. Expired entries go.
    std::optional<Key> get(const hoardix::Usi& usi, const std::vector<uint8_t>& pinDigest);
    // A new front entry; at the limit the least recently used one goes first.
    void insert(const hoardix::Usi& usi, Key key, const std::vector<uint8_t>& pinDigest);
    // Drops the front-most entry of the USI, if any.
    void erase(const hoardix::Usi& usi);
    // Drops the entries unused for longer than the lifetime.
    void clean();

    size_t size() const { return size_; }

private:
    struct Entry {
        hoardix::Usi usi;
        std::vector<uint8_t> pinDigest;
        Key key;
        int64_t lastUse;
    };

    bool expired(const Entry& entry, int64_t now) const;

    std::list<Entry> entries_;
    size_t size_ = 0;
    double lifetime_;
    Clock clock_;
};

}  // namespace crypto

#endif
