/*
 * Copies the key names of a linked list, in list order and with null as an empty string, and
 * serialises them as `usi` objects.
 */
#include "Crypto/KeysUsis.h"

namespace crypto {

KeysUsis::KeysUsis(const std::shared_ptr<__ListOfKeys>& list)
{
    for (const __ListOfKeys* node = list.get(); node; node = node->next)
        usis.emplace_back(node->keyName ? node->keyName : "");
}

std::any KeysUsis::to_json() const
{
    List keys;
    for (const std::string& usi : usis)
        keys.emplace_back(Dict{{"usi", usi}});
    return keys;
}

}  // namespace crypto
