// A data store paired with a digest store: every object is written with the
// digest of its stored form, and every read checks the stored bytes against it.
#ifndef TALVEX_HOARDIX_INTEGRITY_STORAGE_H
#define TALVEX_HOARDIX_INTEGRITY_STORAGE_H

#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <type_traits>
#include <vector>

#include "hoardix/ConfirmedFiles.h"
#include "hoardix/FolderPass.h"
#include "hoardix/IntegrityFiles.h"
#include "hoardix/Storage.h"

namespace hoardix {

template <class T, class D = std::vector<uint8_t>>
class IntegrityStorage : public Storage<T, T> {
public:
    IntegrityStorage(std::shared_ptr<Storage<T, T>> dataStore, std::shared_ptr<Storage<D, D>> digestStore)
        : dataStore_(std::move(dataStore)), digestStore_(std::move(digestStore))
    {
        if constexpr (std::is_same_v<D, std::vector<uint8_t>>) {
            dataFiles_ = dynamic_cast<FileStorage<T>*>(dataStore_.get());
            digestFiles_ = dynamic_cast<FileStorage<D>*>(digestStore_.get());
        }
    }

    // The digest first, then the object. Over file stores the digest is staged
    // beside the digest file before the data file is replaced, under the
    // folder's writer lock, so that an interrupted or concurrent write leaves
    // the old or the new object readable (see IntegrityFiles.h).
    //
    // Syncs: the data and digest files each once, and their folders once after
    // the renames, so that the object is durable when set returns. The staged
    // digest of a replacement is synced with its folder before the data file
    // is replaced, so that after a crash of the machine new data never meet
    // only the old digest; that of a new object is not synced at all: lost in
    // a crash, it leaves data without a digest, which reads as missing, as
    // before the write.
    void set(const Usi& usi, const T& object) override
    {
        if (!paired()) {
            digestStore_->set(digestUsi(usi), digest(object));
            dataStore_->set(usi, object);
            return;
        }
        const D computed = digest(object);
        const integrity::PairPaths paths = pathsOf(usi);
        integrity::WriterLock lock(paths.lock, true);
        finishStaged(usi, paths);
        const bool replacing = dataStore_->has(usi);
        integrity::writeStaged(paths.staged, computed,
                               replacing ? files::Durability::synced : files::Durability::none);
        try {
            dataFiles_->set(usi, object, files::Durability::fileOnly);
        } catch (...) {
            integrity::removeStaged(paths.staged);
            throw;
        }
        // From here on the new object reads, whether or not the digest file
        // follows: a new object whose digest file can not be written is
        // taken back, so that a failure leaves nothing readable; a replaced
        // one stays, confirmed by its synced staged digest until a later
        // write or read ends it.
        try {
            digestFiles_->set(digestUsi(usi), computed, files::Durability::fileOnly);
            integrity::removeStaged(paths.staged);
        } catch (const exceptions::CanNotWriteFile& error) {
            if (!replacing) {
                dataStore_->remove(usi);
                integrity::removeStaged(paths.staged);
                throw;
            }
            integrity::reportStagedOnly(paths.digest, error);
        }
        const std::filesystem::path dataFolder = paths.data.parent_path();
        const std::filesystem::path digestFolder = paths.digest.parent_path();
        files::syncFolder(dataFolder);
        if (digestFolder != dataFolder)
            files::syncFolder(digestFolder);
    }

    T get(const Usi& usi) override
    {
        T object = checked<T>(usi, [&]() -> std::optional<T> {
            T read = dataStore_->get(usi);
            if (confirms(usi, digestRaw(dataStore_->raw(usi))))
                return read;
            return std::nullopt;
        });
        settle(usi);
        return object;
    }

    std::vector<uint8_t> raw(const Usi& usi) override
    {
        std::vector<uint8_t> bytes = checked<std::vector<uint8_t>>(
            usi, [&]() -> std::optional<std::vector<uint8_t>> {
                std::vector<uint8_t> read = dataStore_->raw(usi);
                if (confirms(usi, digestRaw(read)))
                    return read;
                return std::nullopt;
            });
        settle(usi);
        return bytes;
    }

    // Data with its digest, or with a staged digest that confirms it.
    bool has(const Usi& usi) override
    {
        return dataStore_->has(usi) && (digestStore_->has(digestUsi(usi)) || stagedConfirms(usi));
    }

    void remove(const Usi& usi) override
    {
        if (!paired()) {
            dataStore_->remove(usi);
            digestStore_->remove(digestUsi(usi));
            return;
        }
        // The digest goes last: a removal stopped on the way leaves at most a
        // digest without its data, which reads as no item and which a start
        // sets aside (setAsideLoneDigests), never data that reads unchecked.
        const integrity::PairPaths paths = pathsOf(usi);
        integrity::WriterLock lock(paths.lock, false);
        dataStore_->remove(usi);
        integrity::removeStaged(paths.staged);
        digestStore_->remove(digestUsi(usi));
    }

    // The digest files whose data file is gone (a removal stopped between
    // the two), each renamed once to the hidden ".<name>.aside" beside it
    // (files::setAside), which no listing sees again; their USIs. The staged
    // digests of writes that stopped are ended too: one whose data file is
    // gone (a first write stopped before its data) is removed, one beside
    // its data completes or drops as a write would. One pass over the folder
    // under its writer lock. Over file stores only; CanNotWriteFile when one
    // can not be renamed.
    std::vector<Usi> setAsideLoneDigests()
    {
        std::vector<Usi> setAside;
        if (!paired() || !std::filesystem::is_directory(digestFiles_->directory()))
            return setAside;
        const std::string& extension = digestFiles_->extension();
        const std::filesystem::path& folder = digestFiles_->directory();
        const bool oneFolder = dataFiles_->directory() == folder;
        // Whether the USI's data is stored: by the folder's listing when
        // both files share the folder.
        const auto hasData = [&](const integrity::FolderPass& listing, const Usi& usi) {
            // "<usi><extension>", as visitInOnePass names it (a USI has no dot).
            return oneFolder ? listing.has(usi + dataFiles_->extension()) : dataStore_->has(usi);
        };
        // A folder with nothing to end is only listed: no lock file is made.
        {
            const integrity::FolderPass look(folder);
            bool work = false;
            for (const std::string_view name : look.names()) {
                const std::optional<Usi> usi = pairedUsi(name, extension);
                const std::optional<Usi> staged = usi ? std::nullopt : stagedUsi(name, extension);
                if (staged || (usi && !hasData(look, *usi))) {
                    work = true;
                    break;
                }
            }
            if (!work)
                return setAside;
        }
        integrity::WriterLock lock(folderLock(), false);
        const integrity::FolderPass pass(folder);
        bool changed = false;
        for (const std::string_view name : pass.names()) {
            const std::optional<Usi> usi = pairedUsi(name, extension);
            if (usi) {
                if (hasData(pass, *usi))
                    continue;
                pass.setAside(name);
                changed = true;
                setAside.push_back(*usi);
                continue;
            }
            const std::optional<Usi> staged = stagedUsi(name, extension);
            if (!staged)
                continue;
            if (hasData(pass, *staged)) {
                finishStaged(*staged, pathsOf(*staged));
            } else {
                pass.remove(name);
                changed = true;
            }
        }
        if (changed)
            pass.sync();
        return setAside;
    }

    // The first listed item whose digest does not confirm its data, or that
    // cannot be read: check() of every item in list order, in one pass over
    // the folder; an item the pass does not confirm is checked on its own, as
    // a writer may have changed it meanwhile.
    std::optional<Usi> firstFailing()
    {
        std::optional<Usi> failing;
        visitChecked([&](const Usi& usi, bool confirmed) {
            if (!confirmed)
                failing = usi;
            return confirmed;
        });
        return failing;
    }

    // The listed items that check() confirms, in one pass as firstFailing:
    // an item is in it exactly when has() and check() both answer true.
    std::vector<Usi> confirmedItems()
    {
        std::vector<Usi> confirmedOnes;
        visitChecked([&](const Usi& usi, bool confirmed) {
            if (confirmed)
                confirmedOnes.push_back(usi);
            return true;
        });
        return confirmedOnes;
    }

    // The items with data and a digest; an item whose digest file is missing
    // counts only when a staged digest confirms its data (a first write that
    // stopped after the data file), so an interrupted write lists no item
    // that could not be read.
    std::vector<Usi> list() override
    {
        std::vector<Usi> listed;
        for (const Usi& usi : dataStore_->list()) {
            if (digestStore_->has(digestUsi(usi)) || stagedConfirms(usi))
                listed.push_back(usi);
        }
        return listed;
    }

    // Renews the stored digest from the item's present data, read without a
    // check: after the data was changed on purpose by hand.
    void rehash(const Usi& usi)
    {
        if (!paired()) {
            digestStore_->set(digestUsi(usi), digestRaw(dataStore_->raw(usi)));
            return;
        }
        const integrity::PairPaths paths = pathsOf(usi);
        integrity::WriterLock lock(paths.lock, false);
        digestStore_->set(digestUsi(usi), digestRaw(dataStore_->raw(usi)));
        integrity::removeStaged(paths.staged);
    }

    // Whether the stored digest of an object matches its stored bytes; a file
    // that cannot be read answers false, other failures go on. Read as raw
    // reads, so that data a writer has just replaced counts as matching.
    bool check(const Usi& usi)
    {
        try {
            raw(usi);
            return true;
        } catch (const exceptions::IntegrityError&) {
            return false;
        } catch (const exceptions::CanNotReadFile&) {
            return false;
        }
    }

    // The data and digest files of an item over file stores; none otherwise.
    std::vector<std::filesystem::path> files(const Usi& usi)
    {
        if (!paired())
            return {};
        return {dataFiles_->path(usi), digestFiles_->path(digestUsi(usi))};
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
    bool paired() const { return dataFiles_ != nullptr && digestFiles_ != nullptr; }

    // Calls visit(usi, confirmed) for every listed item in list order, as
    // check() would answer, until visit answers false: in one pass over the
    // folder, or item by item over other stores.
    template <class Visit>
    void visitChecked(Visit visit)
    {
        if constexpr (std::is_same_v<D, std::vector<uint8_t>>) {
            if (paired() && dataFiles_->directory() == digestFiles_->directory()) {
                std::vector<Usi> staged;
                visitInOnePass(visit, staged);
                // As a read would, end the writes that stopped after staging.
                for (const Usi& usi : staged)
                    settle(usi);
                return;
            }
        }
        for (const Usi& usi : list()) {
            if (!visit(usi, check(usi)))
                return;
        }
    }

    // The pass of visitChecked. An item whose files the pass does not find
    // confirming (a writer may be changing them) is checked on its own.
    // `staged`: the confirmed items with a staged digest.
    template <class Visit>
    void visitInOnePass(Visit& visit, std::vector<Usi>& staged)
    {
        const std::filesystem::path& folder = dataFiles_->directory();
        std::optional<integrity::FolderPass> pass;
        try {
            pass.emplace(folder);
        } catch (const exceptions::CanNotReadFile&) {
            if (std::filesystem::exists(folder))
                throw;
            return;
        }
        const std::string& dataExtension = dataFiles_->extension();
        const std::string& digestExtension = digestFiles_->extension();
        const auto readDigest = [&](const std::string& file, struct stat* state) -> std::optional<D> {
            try {
                const std::string text = pass->read(file, digestFiles_->limit(), state);
                return D(text.begin(), text.end());
            } catch (const exceptions::CanNotReadFile&) {
                return std::nullopt;
            }
        };
        integrity::ConfirmedFiles::Pass remembered(confirmed_, pass->stampsChangesFinely());
        for (const std::string_view name : pass->names()) {
            // "<usi><extension>", as the data store lists it (a USI has no dot).
            const std::optional<std::string> stem = stemOf(name, dataExtension);
            if (!stem)
                continue;
            const Usi usi(*stem);
            const std::string digestName = digestUsi(usi) + digestExtension;
            const std::string stagedName = "." + digestName + ".staged";
            const bool hasDigest = pass->has(digestName);
            const bool hasStaged = pass->has(stagedName);
            if (!hasDigest && !hasStaged)
                continue;
            // Files in a state an earlier pass confirmed are not read again.
            struct stat dataState {};
            struct stat digestState {};
            if (hasDigest && !hasStaged && pass->state(name, dataState) && pass->state(digestName, digestState) &&
                remembered.confirmedBefore(name, dataState, digestState)) {
                if (!visit(usi, true)) {
                    remembered.abandon();
                    return;
                }
                continue;
            }
            std::optional<D> computed;
            try {
                const std::string data = pass->read(name, dataFiles_->limit(), &dataState);
                computed = digestRaw(std::vector<uint8_t>(data.begin(), data.end()));
            } catch (const exceptions::CanNotReadFile&) {
                if (!hasDigest)
                    continue;  // not listed: its staged digest confirms no data
                if (!visit(usi, check(usi))) {
                    remembered.abandon();
                    return;
                }
                continue;
            }
            const bool byDigest = hasDigest && readDigest(digestName, &digestState) == computed;
            bool confirmed = byDigest || (hasStaged && readDigest(stagedName, nullptr) == computed);
            if (!hasDigest && !confirmed)
                continue;  // not listed
            if (!confirmed)
                confirmed = check(usi);
            if (confirmed && hasStaged)
                staged.push_back(usi);
            else if (byDigest)
                remembered.confirmed(name, dataState, digestState);
            if (!visit(usi, confirmed)) {
                remembered.abandon();
                return;
            }
        }
    }

    // The lock file of the data folder, which every writer of a pair holds.
    std::filesystem::path folderLock() const
    {
        return integrity::pairPaths(dataFiles_->directory() / "item", digestFiles_->directory() / "item").lock;
    }

    // What precedes `extension` in the name of a store's file, "<stem><extension>";
    // none for a hidden name or one of another extension.
    static std::optional<std::string> stemOf(std::string_view name, const std::string& extension)
    {
        if (name.empty() || name.front() == '.' || name.size() <= extension.size() ||
            name.compare(name.size() - extension.size(), extension.size(), extension) != 0)
            return std::nullopt;
        return std::string(name.substr(0, name.size() - extension.size()));
    }

    // The USI whose digest file is `name` ("<usi><extension>"), or none.
    std::optional<Usi> pairedUsi(std::string_view name, const std::string& extension)
    {
        const std::optional<std::string> stem = stemOf(name, extension);
        if (!stem || !Usi::valid(*stem))
            return std::nullopt;
        const Usi usi(*stem);
        if (digestUsi(usi) != usi)
            return std::nullopt;
        return usi;
    }

    // The USI whose staged digest is `name` (".<usi><extension>.staged"), or none.
    std::optional<Usi> stagedUsi(std::string_view name, const std::string& extension)
    {
        const std::string suffix = ".staged";
        if (name.size() <= 1 + suffix.size() || name.front() != '.' ||
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
            return std::nullopt;
        return pairedUsi(name.substr(1, name.size() - 1 - suffix.size()), extension);
    }

    integrity::PairPaths pathsOf(const Usi& usi)
    {
        return integrity::pairPaths(dataFiles_->path(usi), digestFiles_->path(digestUsi(usi)));
    }

    bool stagedMatches(const Usi& usi, const D& computed)
    {
        if constexpr (std::is_same_v<D, std::vector<uint8_t>>) {
            if (paired()) {
                const auto staged = integrity::readStaged(pathsOf(usi).staged);
                return staged && *staged == computed;
            }
        }
        return false;
    }

    // The stored digest, or nothing when its file is missing or unreadable;
    // one past its bound is refused as such.
    std::optional<D> storedDigest(const Usi& usi)
    {
        try {
            return digestStore_->get(digestUsi(usi));
        } catch (const exceptions::FileTooLarge&) {
            throw;
        } catch (const exceptions::CanNotReadFile&) {
            return std::nullopt;
        }
    }

    // Whether a digest confirms data of this digest: the digest file, or the
    // staged digest of a write that got as far as the data file.
    bool confirms(const Usi& usi, const D& computed)
    {
        const std::optional<D> stored = storedDigest(usi);
        if (stored && *stored == computed)
            return true;
        if (stagedMatches(usi, computed))
            return true;
        // Neither digest: the item reads as missing, as it is not listed.
        if (!stored)
            throw exceptions::CanNotReadFile(digestFiles_ ? digestFiles_->path(digestUsi(usi))
                                                          : std::filesystem::path(std::string(digestUsi(usi))));
        return false;
    }

    // Whether the item's staged digest confirms its present data.
    bool stagedConfirms(const Usi& usi)
    {
        if (!paired() || !std::filesystem::exists(pathsOf(usi).staged))
            return false;
        try {
            return stagedMatches(usi, digestRaw(dataStore_->raw(usi)));
        } catch (const exceptions::CanNotReadFile&) {
            return false;  // data gone since it was listed: nothing to list
        }
    }

    // After a read: ends a write that stopped after staging, when no writer
    // runs now (one that does ends its own write). A store that cannot be
    // written here (another account's folder, a full disk) keeps the staged
    // file; reads go on confirming by it, and the next writer ends it.
    void settle(const Usi& usi)
    {
        if (!paired())
            return;
        const integrity::PairPaths paths = pathsOf(usi);
        if (!std::filesystem::exists(paths.staged))
            return;
        try {
            integrity::WriterLock lock(paths.lock, false, false);
            if (lock.held())
                finishStaged(usi, paths);
        } catch (const exceptions::CanNotWriteFile&) {
            return;
        } catch (const exceptions::CanNotRemoveFile&) {
            return;
        }
    }

    // Ends a write that stopped after staging (writer lock held): a data file
    // that matches the staged digest gets it as its digest; the staged file goes.
    void finishStaged(const Usi& usi, const integrity::PairPaths& paths)
    {
        const auto staged = integrity::readStaged(paths.staged);
        if (!staged)
            return;
        if (dataStore_->has(usi)) {
            try {
                if (digestRaw(dataStore_->raw(usi)) == *staged)
                    digestStore_->set(digestUsi(usi), *staged);
            } catch (const exceptions::CanNotReadFile&) {
            }
        }
        integrity::removeStaged(paths.staged);
    }

    // Runs one checked read; `read()` gives the result, or nothing when the
    // digests do not confirm the data. A read that fails is made again
    // between two stamps of the pair's files: one that they did not change
    // under decides; one they changed under (a writer was replacing them) is
    // made again, until one decides or the reader has waited all it may. No
    // lock is taken: a reader keeps no writer waiting.
    template <class R, class Read>
    R checked(const Usi& usi, Read read)
    {
        if (!paired()) {
            std::optional<R> result = read();
            if (!result)
                throw exceptions::IntegrityError(usi);
            return std::move(*result);
        }
        const integrity::PairPaths paths = pathsOf(usi);
        const uint64_t start = integrity::now();
        // The first attempt is made without a stamp: most reads confirm.
        std::optional<integrity::Stamp> before;
        for (;;) {
            const auto decided = [&] {
                return before && (integrity::stampOf(paths) == *before || integrity::expired(start));
            };
            try {
                std::optional<R> result = read();
                if (result)
                    return std::move(*result);
                if (decided())
                    throw exceptions::IntegrityError(usi);
            } catch (const exceptions::CanNotReadFile&) {
                if (decided())
                    throw;
            }
            if (before)
                integrity::pause();
            before = integrity::stampOf(paths);
        }
    }

    std::shared_ptr<Storage<T, T>> dataStore_;
    std::shared_ptr<Storage<D, D>> digestStore_;
    // The two stores as file stores, when both are.
    FileStorage<T>* dataFiles_ = nullptr;
    FileStorage<D>* digestFiles_ = nullptr;
    // What the last pass over the folder confirmed.
    integrity::ConfirmedFiles confirmed_;
};

}  // namespace hoardix

#endif
