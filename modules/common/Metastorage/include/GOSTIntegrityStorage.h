// The integrity store of the service: every data file beside a ".digest" file
// holding the GOST R 34.11-2012 (256-bit) digest of the data file's bytes.
#ifndef TALVEX_METASTORAGE_GOST_INTEGRITY_STORAGE_H
#define TALVEX_METASTORAGE_GOST_INTEGRITY_STORAGE_H

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "Crypto/Digest.h"
#include "hoardix/IntegrityStorage.h"
#include "hoardix/Json.h"

namespace gostdigest {

// A fresh digest of the algorithm over the bytes in one update; an empty
// input throws exceptions::ZeroSize.
std::vector<uint8_t> of(const crypto::Digest::Algorithm& algorithm, const std::vector<uint8_t>& bytes);

}  // namespace gostdigest

template <class T>
class GOSTIntegrityStorage : public hoardix::IntegrityStorage<T, std::vector<uint8_t>> {
public:
    using Bytes = std::vector<uint8_t>;

    GOSTIntegrityStorage(std::shared_ptr<hoardix::Storage<T, T>> dataStore,
                         std::shared_ptr<hoardix::Storage<Bytes, Bytes>> digestStore,
                         std::shared_ptr<crypto::Digest::Algorithm> algorithm)
        : hoardix::IntegrityStorage<T, Bytes>(std::move(dataStore), std::move(digestStore)),
          algorithm_(std::move(algorithm))
    {
    }

    // A record: the digest of its encoded text, exactly what its file holds.
    Bytes digest(const T& object) override
    {
        if constexpr (std::is_same_v<T, Bytes>) {
            return gostdigest::of(*algorithm_, object);
        } else {
            const std::string text = hoardix::Json::dump(object);
            return gostdigest::of(*algorithm_, Bytes(text.begin(), text.end()));
        }
    }

    Bytes digestRaw(const Bytes& bytes) override { return gostdigest::of(*algorithm_, bytes); }

    const std::shared_ptr<crypto::Digest::Algorithm>& algorithm() const { return algorithm_; }

private:
    std::shared_ptr<crypto::Digest::Algorithm> algorithm_;
};

// Item U in `directory` as U<extension> beside U<extension>.digest.
template <class T>
std::shared_ptr<GOSTIntegrityStorage<T>> makeGOSTIntegrityStorage(const std::filesystem::path& directory,
                                                                  const std::string& extension, bool lock,
                                                                  size_t limit = hoardix::files::limits::record)
{
    using Bytes = std::vector<uint8_t>;
    auto algorithm = std::make_shared<crypto::Digest::Algorithm>(0);
    const std::string digestExtension = extension + ".digest";
    auto digestStore =
        std::make_shared<hoardix::FileStorage<Bytes>>(directory, digestExtension, lock, hoardix::files::limits::digest);
    auto dataStore = std::make_shared<hoardix::FileStorage<T>>(directory, extension, lock, limit);
    return std::make_shared<GOSTIntegrityStorage<T>>(std::move(dataStore), std::move(digestStore),
                                                     std::move(algorithm));
}

#endif
