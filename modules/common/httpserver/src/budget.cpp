#include "server.hpp"

#include <algorithm>

namespace httpserver::detail {

namespace {

// The capacity of an empty text, held inside the record itself.
const size_t inPlace = std::string().capacity();


}  // namespace

// Body bytes that may still be buffered: what is left of the budget.
size_t budgetLeft(const webserver::impl& server)
{
    const size_t budget = server.settings.get_body_budget();
    return budget - std::min(server.buffered.load(), budget);
}

// Makes room for `needed` body bytes: the buffer grows to twice its size at
// most, never past the declared length or the size limit, nor past what the
// budget has free; the budget counts its whole capacity. False when not
// even `needed` fits.
bool makeRoom(webserver::impl& server, exchange& state, size_t needed, size_t limit)
{
    if (needed <= state.body.capacity())
        return true;
    const size_t room = state.buffered + budgetLeft(server);
    if (needed > room)
        return false;
    size_t grown = std::max(needed, 2 * state.body.capacity());
    grown = std::min({grown, state.lengthDeclared ? state.declared : limit, room});
    grown = std::max(grown, needed);
    // A fresh text takes the capacity asked for (reserve on a full one may double it).
    std::string bigger;
    bigger.reserve(grown);
    bigger.append(state.body);
    state.body.swap(bigger);
    const size_t held = state.body.capacity() > inPlace ? state.body.capacity() : 0;
    server.buffered += held;
    server.buffered -= std::min(server.buffered.load(), state.buffered);
    state.buffered = held;
    return true;
}

void releaseBody(webserver::impl& server, exchange& state)
{
    server.buffered -= std::min(server.buffered.load(), state.buffered);
    state.buffered = 0;
    state.declared = 0;
    state.lengthDeclared = false;
    std::string().swap(state.body);
}

}  // namespace httpserver::detail
