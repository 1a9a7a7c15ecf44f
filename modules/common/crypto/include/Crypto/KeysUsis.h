// The USIs of the keys of the engine's key list, in the list's order.
#ifndef TALVEX_CRYPTO_KEYS_USIS_H
#define TALVEX_CRYPTO_KEYS_USIS_H

#include <any>
#include <memory>
#include <string>
#include <vector>

#include <gostkern.h>

#include "hoardix/Json.h"

namespace crypto {

class KeysUsis : public hoardix::Json {
public:
    // The container name of each node; a null list gives none.
    explicit KeysUsis(const std::shared_ptr<__ListOfKeys>& list);

    // [{"usi": <USI>}, ...].
    std::any to_json() const override;

    std::vector<std::string> usis;
};

}  // namespace crypto

#endif
