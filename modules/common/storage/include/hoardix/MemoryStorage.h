// Objects kept in memory only, as copies, under their USIs.
#ifndef TALVEX_HOARDIX_MEMORY_STORAGE_H
#define TALVEX_HOARDIX_MEMORY_STORAGE_H

#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "hoardix/Storage.h"

namespace hoardix {

// Keeps each object in one hash map keyed by the USI's text, copying it on the way in and out, so
// callers share no object with the map. Nothing here takes a lock, so threads that share a store
// must take turns.
template <class T>
class MemoryStorage : public Storage<T, T> {
public:
    void set(const Usi& usi, const T& object) override
    {
        // Emplace alone would keep an object already stored under this USI; erasing first makes
        // set replace it without T needing assignment.
        items_.erase(usi);
        items_.emplace(usi, object);
    }

    // An unknown USI throws std::out_of_range.
    T get(const Usi& usi) override
    {
        auto found = items_.find(usi);
        if (found == items_.end())
            throw std::out_of_range("invalid unordered_map<K, T> key");
        return found->second;
    }

    std::vector<uint8_t> raw(const Usi&) override { throw exceptions::NotImplemented("MemoryStorage", "raw"); }

    bool has(const Usi& usi) override { return items_.count(usi) != 0; }

    // An unknown USI throws KeyError.
    void remove(const Usi& usi) override
    {
        if (items_.erase(usi) == 0)
            throw exceptions::KeyError(usi);
    }

    std::vector<Usi> list() override
    {
        // A snapshot in no fixed order; the inherited clear() can walk it while remove erases from
        // the map.
        std::vector<Usi> usis;
        usis.reserve(items_.size());
        for (const auto& entry : items_)
            usis.emplace_back(entry.first);
        return usis;
    }

private:
    std::unordered_map<std::string, T> items_;
};

}  // namespace hoardix

#endif
