// Records kept in memory for one client session each: the session is the
// token text of the request, so no client reaches another's records. A
// session keeps at most `bound` records; the records of a session that has
// ended (logged out, expired, its marker file gone, or every session cleared
// by a re-seed) are dropped at the next access of the store.
#ifndef TALVEX_ENGINE_SESSION_STORE_H
#define TALVEX_ENGINE_SESSION_STORE_H

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>

#include <httpserver.hpp>

#include "hoardix/Usi.h"

namespace engine {

// The session of a request: the text of its "authToken".
std::string sessionOf(const httpserver::http_request& request);
// Whether the session registry still accepts the token text.
bool sessionAlive(const std::string& session);

class BoundReached : public std::runtime_error {
public:
    explicit BoundReached(size_t bound);
};

template <class T>
class SessionStore {
public:
    explicit SessionStore(size_t bound) : bound_(bound) {}

    size_t bound() const { return bound_; }

    bool has(const std::string& session, const hoardix::Usi& usi)
    {
        sweep();
        auto found = sessions_.find(session);
        return found != sessions_.end() && found->second.count(usi) != 0;
    }

    // The record, or nothing; one access of the store.
    std::optional<T> find(const std::string& session, const hoardix::Usi& usi)
    {
        sweep();
        auto found = sessions_.find(session);
        if (found == sessions_.end())
            return std::nullopt;
        auto record = found->second.find(usi);
        if (record == found->second.end())
            return std::nullopt;
        return record->second;
    }

    // std::out_of_range when absent.
    T get(const std::string& session, const hoardix::Usi& usi)
    {
        sweep();
        return sessions_.at(session).at(usi);
    }

    // Replaces a record; a new one beyond the bound throws BoundReached.
    void set(const std::string& session, const hoardix::Usi& usi, const T& record)
    {
        sweep();
        auto& records = sessions_[session];
        auto found = records.find(usi);
        if (found != records.end()) {
            found->second = record;
            return;
        }
        if (records.size() >= bound_) {
            if (records.empty())
                sessions_.erase(session);
            throw BoundReached(bound_);
        }
        records.emplace(usi, record);
    }

    // False when there was nothing.
    bool remove(const std::string& session, const hoardix::Usi& usi)
    {
        sweep();
        auto found = sessions_.find(session);
        if (found == sessions_.end() || found->second.erase(usi) == 0)
            return false;
        if (found->second.empty())
            sessions_.erase(found);
        return true;
    }

    // The records of the USI in every session.
    void removeEverywhere(const hoardix::Usi& usi)
    {
        sweep();
        for (auto it = sessions_.begin(); it != sessions_.end();) {
            it->second.erase(usi);
            if (it->second.empty())
                it = sessions_.erase(it);
            else
                ++it;
        }
    }

    size_t size(const std::string& session)
    {
        sweep();
        auto found = sessions_.find(session);
        return found == sessions_.end() ? 0 : found->second.size();
    }

private:
    void sweep()
    {
        for (auto it = sessions_.begin(); it != sessions_.end();)
            if (sessionAlive(it->first))
                ++it;
            else
                it = sessions_.erase(it);
    }

    size_t bound_;
    std::unordered_map<std::string, std::unordered_map<std::string, T>> sessions_;
};

}  // namespace engine

#endif
