// The record kept beside every secret key of the engine's key storage: usi,
// name, algorithm, creation time and end of life (15 months of the engine).
#ifndef TALVEX_METASTORAGE_KEY_METADATA_H
#define TALVEX_METASTORAGE_KEY_METADATA_H

#include <any>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Utils.h"
#include "gostkern.h"
#include "hoardix/Json.h"
#include "hoardix/Usi.h"

class KeyMetadata : public hoardix::Json {
public:
    // From the engine: the algorithm from the key list's node named by the usi
    // (std::runtime_error when there is none), the times from the key.
    KeyMetadata(const std::shared_ptr<__ListOfKeys>& keys, const hoardix::Usi& usi, const std::string& name,
                const std::shared_ptr<_secretKey>& key, const std::optional<Bytes>& publicKey);
    // The same from the key's creation time itself.
    KeyMetadata(const __ListOfKeys* keys, const hoardix::Usi& usi, const std::string& name, const KeyTime& time,
                const std::optional<Bytes>& publicKey);
    template <class Tree, FromTree<Tree> = 0>
    explicit KeyMetadata(const Tree& tree)
    {
        read(Json::get<Dict>(tree, "KeyMetadata"));
    }

    // The stored form, in UTC.
    std::any to_json() const override { return _structure(true); }
    // With utc false, the two times as local wall-clock texts of the same form.
    std::any _structure(bool utc) const;
    // The form answered to clients (local times).
    std::string json_text() const;

    // The engine's key time is local calendar time: the instant it names.
    static TimePoint creationTime(const KeyTime& time);
    // The last second of the key's life: the same local day and time 15
    // months on, or the last second of that month when it has no such day.
    static TimePoint endOfLife(const KeyTime& time);
    // The warning for an end of life less than 30 days after `now`.
    static std::optional<std::string> expiryWarning(const hoardix::Usi& usi, const TimePoint& notAfter,
                                                    const TimePoint& now);

    hoardix::Usi usi;
    std::string name;
    std::string algorithm;
    std::optional<std::string> params;
    TimePoint creationDateTime;
    TimePoint notAfter;
    std::optional<Bytes> publicKey;

private:
    void read(const Dict& object);
};

#endif
