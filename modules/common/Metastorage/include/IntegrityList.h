// The list of the program's files with the digest each must have: one line per
// file, "<name>: <upper-case hex digest>", the name possibly holding %name%
// placeholders; blank lines are allowed, any other line refuses the list.
// The text is read anew for every operation.
#ifndef TALVEX_METASTORAGE_INTEGRITY_LIST_H
#define TALVEX_METASTORAGE_INTEGRITY_LIST_H

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "GOSTIntegrityStorage.h"

class IntegrityList {
public:
    using Source = std::function<std::string()>;
    using Entries = std::unordered_map<std::string, std::string>;
    using Store = GOSTIntegrityStorage<std::vector<uint8_t>>;

    struct exceptions {
        class Base : public std::exception {
        public:
            explicit Base(std::string message) : message_(std::move(message)) {}
            const char* what() const noexcept override { return message_.c_str(); }

        private:
            std::string message_;
        };

        class DigestsNotFound : public Base {
        public:
            explicit DigestsNotFound(const std::string& text);
        };

        // A line that is neither an entry nor blank (its number counts from 1).
        class UnreadableLine : public Base {
        public:
            UnreadableLine(size_t number, const std::string& line);
        };

        class InvalidDigest : public Base {
        public:
            InvalidDigest(const std::string& file, const std::string& given, const std::string& correct);
        };
    };

    explicit IntegrityList(Source source) : source_(std::move(source)) {}

    // File name (as written) to digest text; a name listed twice keeps its
    // last line. UnreadableLine for the first line that is neither an entry
    // nor blank; DigestsNotFound when no line is an entry.
    Entries parse() const;
    // Digests every listed file; InvalidDigest for the first that differs.
    void check() const;

    // One line's entry: the line ends in ": ", a run of upper-case hex digits
    // and nothing but blanks; the name is everything before.
    static bool parseLine(const std::string& line, std::string& name, std::string& digest);

    // The list's store over `folder` (the parent of the user's common folder):
    // item "integrity_list" as integrity_list.txt beside integrity_list.txt.digest.
    static std::shared_ptr<Store> storage(const std::filesystem::path& folder);
    // A source that reads the item through the store's checked read each call.
    static Source source(const std::filesystem::path& folder);

private:
    Source source_;
};

#endif
