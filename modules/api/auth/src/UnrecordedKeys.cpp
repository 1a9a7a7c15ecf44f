#include "UnrecordedKeys.h"

#include <easylogging++.h>

#include <algorithm>
#include <exception>
#include <string>
#include <unordered_set>
#include <vector>

#include "Metastorage.h"
#include "hoardix/Usi.h"

namespace {

// Whether any file of the item is there: its data or its digest.
template <class Store>
bool anyFileOf(Store& store, const hoardix::Usi& usi)
{
    return store.dataStore()->has(usi) || store.digestStore()->has(store.digestUsi(usi));
}

}  // namespace

void discardUnrecordedKeys(crypto::Engine& engine)
{
    const Metastorage* stores =
        engine.metastorages().empty() ? nullptr : dynamic_cast<const Metastorage*>(engine.metastorages().front().get());
    if (stores == nullptr)
        return;
    const Metastorage& current = *stores;
    // Imports stopped on the way: done when the key reads with its record,
    // else taken back, whatever else names the key.
    try {
        const std::vector<std::string> stored = engine.keysUsis().usis;
        for (const hoardix::Usi& usi : engine.unfinishedImports()) {
            try {
                const bool keyStored = std::find(stored.begin(), stored.end(), usi) != stored.end();
                if (keyStored && !(current.keys->has(usi) && current.keys->check(usi))) {
                    LOG(WARNING) << "The import of secret key with usi " << usi
                                 << " stopped before its record was written: the key is taken back";
                    engine.discardKey(usi);
                }
                engine.endImport(usi);
            } catch (const std::exception& error) {
                LOG(ERROR) << "Can not end the stopped import of secret key with usi " << usi << ": "
                           << error.what();
            }
        }
    } catch (const std::exception& error) {
        LOG(ERROR) << "Can not list the stopped key imports: " << error.what();
    }
    try {
        // The records that read and match their digests, in one pass.
        const std::vector<hoardix::Usi> confirmed = current.keys->confirmedItems();
        const std::unordered_set<hoardix::Usi> recorded(confirmed.begin(), confirmed.end());
        for (const std::string& name : engine.keysUsis().usis) {
            try {
                const hoardix::Usi usi(name);
                if (recorded.count(usi) != 0)
                    continue;
                if (anyFileOf(*current.keys, usi)) {
                    LOG(ERROR) << "Integrity of the record of secret key with usi " << usi
                               << " is violated (its record or digest file is missing or does not match): "
                                  "the key is kept";
                    continue;
                }
                // A stored key's records are written before its creation is
                // answered: a key without them was never handed out, unless a
                // request names it.
                if (anyFileOf(*current.requests, usi)) {
                    LOG(WARNING) << "Secret key with usi " << usi << " has no record but a certificate request: kept";
                    continue;
                }
                LOG(WARNING) << "Secret key with usi " << usi << " was stored without its record";
                engine.discardKey(usi);
            } catch (const std::exception& error) {
                LOG(ERROR) << "Can not check or discard secret key with usi " << name << ": " << error.what()
                           << "; the key is kept";
            }
        }
    } catch (const std::exception& error) {
        LOG(ERROR) << "Can not list the stored keys for those without a record: " << error.what();
    }
}
