// What the crypto layer needs of the records its caller keeps, given to it
// through this interface so that it knows no store: a key's display name,
// whether a key has a record and its removal, the key's file for messages,
// and the integrity checks of the self-tests.
#ifndef TALVEX_CRYPTO_RECORDS_H
#define TALVEX_CRYPTO_RECORDS_H

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hoardix/Usi.h"

namespace crypto {

class Records {
public:
    virtual ~Records() = default;

    // The display name in the record of key `usi`; throws what its store
    // throws when there is none.
    virtual std::string keyName(const hoardix::Usi& usi) const = 0;
    virtual bool hasKeyRecord(const hoardix::Usi& usi) const = 0;
    // Removes the record of key `usi`.
    virtual void removeKeyRecord(const hoardix::Usi& usi) const = 0;
    // The path of the key storage's file of key `usi`, for the log.
    virtual std::string keyFile(const hoardix::Usi& usi) const = 0;

    // The failure text of the first certificate, request or revocation
    // list whose digest does not match; none when all do.
    virtual std::optional<std::string> certificatesFailure() const = 0;
    // The same for the key records.
    virtual std::optional<std::string> keyRecordsFailure() const = 0;
    // Where the key records are kept ("" when nowhere on disk): storages
    // that name one place hold the same records, checked once.
    virtual std::string keyRecordsPlace() const = 0;
};

// The record stores in their order; the first holds the keys' records.
using RecordStores = std::vector<std::shared_ptr<Records>>;

}  // namespace crypto

#endif
