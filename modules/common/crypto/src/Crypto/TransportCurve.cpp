/*
 * Reads or replaces the curve OID inside a DER-encoded transport. Both public functions first call
 * layout, which walks the bytes through element and accepts one fixed nesting with nothing left
 * over. transportCurve then turns the OID found into dotted text; withTransportCurve encodes the
 * new OID and writes the sequences around it anew, since their lengths may change. Input that does
 * not fit gives nullopt. No state is kept between calls.
 */
#include "TransportCurve.h"

#include <algorithm>
#include <cstddef>
#include <initializer_list>

namespace crypto {

namespace {

using Bytes = std::vector<uint8_t>;

// One DER element: where it starts, where its content starts and ends.
struct Element {
    size_t start = 0;
    size_t content = 0;
    size_t end = 0;
};

// The element with the tag at `at`, wholly before `limit`; lengths in
// their shortest form only.
std::optional<Element> element(const Bytes& der, size_t at, size_t limit, uint8_t tag)
{
    // The first test keeps limit - at from wrapping around; two bytes are the least a tag and a
    // length need.
    if (at >= limit || limit - at < 2 || der[at] != tag)
        return std::nullopt;
    size_t position = at + 1;
    size_t length = der[position++];
    // 0x81 and 0x82 announce one or two length bytes: 82 01 00 means 256. 0x80 and anything above
    // 0x82 is refused below.
    if (length == 0x81 || length == 0x82) {
        const size_t count = length - 0x80;
        if (limit - position < count)
            return std::nullopt;
        length = 0;
        for (size_t i = 0; i < count; ++i)
            length = length << 8 | der[position++];
        // A length that would fit a shorter form is refused: 81 7F has to be written as 7F.
        if (length < (count == 1 ? 0x80u : 0x100u))
            return std::nullopt;
    } else if (length > 0x7F) {
        return std::nullopt;
    }
    // Compared by subtraction, so a large length cannot overflow the sum.
    if (limit - position < length)
        return std::nullopt;
    return Element{at, position, position + length};
}

// The elements of the transport, each one ending where the layout says.
struct Layout {
    Element outer, wrapped, info, algorithm, algorithmOid, parameters, curve, digest, point, ukm;
};

std::optional<Layout> layout(const Bytes& der)
{
    Layout l;
    const auto next = [&der](Element& out, size_t at, size_t limit, uint8_t tag) {
        const std::optional<Element> found = element(der, at, limit, tag);
        if (found)
            out = *found;
        return found.has_value();
    };
    // The order matters: each step starts from bounds set by an earlier one, and || stops at the
    // first misfit. The comparisons of ends refuse extra bytes after the last element of a
    // sequence.
    if (!next(l.outer, 0, der.size(), 0x30) || l.outer.end != der.size() ||
        !next(l.wrapped, l.outer.content, l.outer.end, 0x04) ||
        !next(l.info, l.wrapped.end, l.outer.end, 0x30) ||
        !next(l.algorithm, l.info.content, l.info.end, 0x30) ||
        !next(l.algorithmOid, l.algorithm.content, l.algorithm.end, 0x06) ||
        !next(l.parameters, l.algorithmOid.end, l.algorithm.end, 0x30) || l.parameters.end != l.algorithm.end ||
        !next(l.curve, l.parameters.content, l.parameters.end, 0x06) ||
        !next(l.digest, l.curve.end, l.parameters.end, 0x06) || l.digest.end != l.parameters.end ||
        !next(l.point, l.algorithm.end, l.info.end, 0x03) || l.point.end != l.info.end ||
        !next(l.ukm, l.info.end, l.outer.end, 0x04) || l.ukm.end != l.outer.end)
        return std::nullopt;
    return l;
}

std::optional<std::string> oidText(const Bytes& der, const Element& oid)
{
    // The last byte has to finish an arc, so its continuation bit must be clear.
    if (oid.content == oid.end || (der[oid.end - 1] & 0x80) != 0)
        return std::nullopt;
    std::string text;
    uint64_t arc = 0;
    bool first = true;
    for (size_t i = oid.content; i < oid.end; ++i) {
        // No leading 0x80 in an arc, no arc of 56 bits or more.
        if ((arc == 0 && der[i] == 0x80) || arc >> 49 != 0)
            return std::nullopt;
        arc = arc << 7 | (der[i] & 0x7F);
        if (der[i] & 0x80)
            continue;
        if (first) {
            // The first encoded number packs two arcs as 40 * first + second: 0x2A is 42 and gives
            // 1.2. From 80 on the first arc is 2, whose second arc may exceed 39.
            const uint64_t top = arc < 80 ? arc / 40 : 2;
            text = std::to_string(top) + "." + std::to_string(arc - 40 * top);
            first = false;
        } else {
            text += "." + std::to_string(arc);
        }
        arc = 0;
    }
    return text;
}

std::optional<Bytes> oidContent(const std::string& text)
{
    std::vector<uint64_t> arcs;
    size_t at = 0;
    // Running up to and including the end lets a trailing dot or an empty text reach the test for
    // an empty arc, which refuses it.
    while (at <= text.size()) {
        const size_t dot = std::min(text.find('.', at), text.size());
        // At most 17 digits, so the sum below cannot overflow 64 bits.
        if (dot == at || dot - at > 17)
            return std::nullopt;
        uint64_t arc = 0;
        for (size_t i = at; i < dot; ++i) {
            if (text[i] < '0' || text[i] > '9')
                return std::nullopt;
            arc = arc * 10 + static_cast<uint64_t>(text[i] - '0');
        }
        arcs.push_back(arc);
        at = dot + 1;
    }
    if (arcs.size() < 2 || arcs[0] > 2 || (arcs[0] < 2 && arcs[1] > 39))
        return std::nullopt;
    Bytes content;
    for (size_t i = 1; i < arcs.size(); ++i) {
        uint64_t arc = i == 1 ? arcs[0] * 40 + arcs[1] : arcs[i];
        // The arcs the reader takes: below 56 bits.
        if (arc >> 56 != 0)
            return std::nullopt;
        Bytes chunk;
        // Cuts off seven bits at a time from the low end and puts each group in front; all but the
        // last byte carry 0x80. For 643 that gives 03, then 85 before it: 85 03. The do loop lets
        // arc 0 yield one byte.
        do {
            chunk.insert(chunk.begin(), static_cast<uint8_t>((arc & 0x7F) | (chunk.empty() ? 0 : 0x80)));
            arc >>= 7;
        } while (arc != 0);
        content.insert(content.end(), chunk.begin(), chunk.end());
    }
    return content;
}

Bytes encoded(uint8_t tag, const Bytes& content)
{
    Bytes out{tag};
    if (content.size() < 0x80) {
        out.push_back(static_cast<uint8_t>(content.size()));
    } else if (content.size() < 0x100) {
        out.insert(out.end(), {0x81, static_cast<uint8_t>(content.size())});
    } else {  // below 0x10000: the callers' bound
        out.insert(out.end(), {0x82, static_cast<uint8_t>(content.size() >> 8), static_cast<uint8_t>(content.size())});
    }
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

Bytes joined(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

}  // namespace

std::optional<std::string> transportCurve(const Bytes& transport)
{
    const std::optional<Layout> l = layout(transport);
    return l ? oidText(transport, l->curve) : std::nullopt;
}

std::optional<Bytes> withTransportCurve(const Bytes& transport, const std::string& oid)
{
    // A transport is a few hundred bytes: no length here needs more than two.
    if (transport.size() > 0x1000)
        return std::nullopt;
    const std::optional<Layout> l = layout(transport);
    const std::optional<Bytes> content = oidContent(oid);
    // A transport whose present curve OID cannot be read is refused too, though that OID is about
    // to be replaced.
    if (!l || !oidText(transport, l->curve) || !content || content->size() > 0x7F)
        return std::nullopt;
    const auto kept = [&transport](const Element& part) {
        return Bytes(transport.begin() + static_cast<std::ptrdiff_t>(part.start),
                     transport.begin() + static_cast<std::ptrdiff_t>(part.end));
    };
    // Built from the inside out, because each enclosing length depends on the finished content.
    // The other elements are copied byte for byte, header included.
    const Bytes parameters = encoded(0x30, joined({encoded(0x06, *content), kept(l->digest)}));
    const Bytes algorithm = encoded(0x30, joined({kept(l->algorithmOid), parameters}));
    const Bytes info = encoded(0x30, joined({algorithm, kept(l->point)}));
    return encoded(0x30, joined({kept(l->wrapped), info, kept(l->ukm)}));
}

}  // namespace crypto
