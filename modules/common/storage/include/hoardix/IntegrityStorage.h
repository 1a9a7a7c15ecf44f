// A data store paired with a digest store: every object is written with the
// digest of its stored form, and every read checks the stored bytes against it.
#ifndef TALVEX_HOARDIX_INTEGRITY_STORAGE_H
#define TALVEX_HOARDIX_INTEGRITY_STORAGE_H

#include <memory>
#include <type_traits>
#include <vector>

#include "hoardix/Storage.h"

namespace hoardix {

template <class T, class D = std::vector<uint8_t>>
class IntegrityStorage : public Storage<T, T> {
public:
    IntegrityStorage(std::shared_ptr<Storage<T, T>> dataStore, std::shared_ptr<Storage<D, D>> digestStore)
        : dataStore_(std::move(dataStore)), digestStore_(std::move(digestStore))
    {
    }

    // The digest first, then the object.
    void set(const Usi& usi, const T& object) override
    {
        digestStore_->set(digestUsi(usi), digest(object));
        dataStore_->set(usi, object);
    }

    T get(const Usi& usi) override
    {
        T object = dataStore_->get(usi);
        const D stored = digestStore_->get(digestUsi(usi));
        if (stored != digestRaw(dataStore_->raw(usi)))
            throw exceptions::IntegrityError(usi);
        return object;
    }

    std::vector<uint8_t> raw(const Usi& usi) override
    {
        std::vector<uint8_t> bytes = dataStore_->raw(usi);
        const D computed = digestRaw(bytes);
        if (digestStore_->get(digestUsi(usi)) != computed)
            throw exceptions::IntegrityError(usi);
        return bytes;
    }

    bool has(const Usi& usi) override { return dataStore_->has(usi) && digestStore_->has(digestUsi(usi)); }

    void remove(const Usi& usi) override
    {
        dataStore_->remove(usi);
        digestStore_->remove(digestUsi(usi));
    }

    std::vector<Usi> list() override { return dataStore_->list(); }

    // Whether the stored digest of an object matches its stored bytes; a file
    // that cannot be read answers false, other failures go on.
    bool check(const Usi& usi)
    {
        try {
            const D stored = digestStore_->get(digestUsi(usi));
            return stored == digestRaw(dataStore_->raw(usi));
        } catch (const exceptions::CanNotReadFile&) {
            return false;
        }
    }

    // The digest of an object as the data store keeps it.
    virtual D digest(const T& object) = 0;
    // The digest of stored bytes as the data store's raw gives them.
    virtual D digestRaw(const std::vector<uint8_t>& bytes) = 0;
    // Where an object's digest is kept: the USI itself, or USI + "_digest" when
    // one byte store holds both.
    virtual Usi digestUsi(const Usi& usi)
    {
        if constexpr (std::is_same_v<T, D>) {
            if (static_cast<const void*>(dataStore_.get()) == static_cast<const void*>(digestStore_.get()))
                return Usi(usi + "_digest");
        }
        return usi;
    }

    const std::shared_ptr<Storage<T, T>>& dataStore() const { return dataStore_; }
    const std::shared_ptr<Storage<D, D>>& digestStore() const { return digestStore_; }

private:
    std::shared_ptr<Storage<T, T>> dataStore_;
    std::shared_ptr<Storage<D, D>> digestStore_;
};

}  // namespace hoardix

#endif
