// The curve OID of a key transport as the service reads it and names it
// anew (a transport of a peer, or for a certificate, on another OID of the
// recipient's curve). Oracle: what the rewrite makes names the OID asked and
// is read by the same layout; naming the first OID again gives back the
// input byte for byte.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "TransportCurve.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::vector<uint8_t> transport(data, data + size);
    const std::optional<std::string> named = crypto::transportCurve(transport);
    // The rewrite takes transports of at most 4 KiB.
    const bool rewritable = named && size <= 0x1000;
    for (const char* oid : {"1.2.643.2.2.35.2", "1.2.643.7.1.2.1.1.3", "1.2.643.2.2.36.1", "2.999.1234567"}) {
        const std::optional<std::vector<uint8_t>> renamed = crypto::withTransportCurve(transport, oid);
        FUZZ_CHECK(renamed.has_value() == rewritable, "the reader and the rewrite disagree on the layout");
        if (!renamed)
            continue;
        FUZZ_CHECK(crypto::transportCurve(*renamed) == std::optional<std::string>(oid),
                   "the rewritten transport names another curve");
        const std::optional<std::vector<uint8_t>> back = crypto::withTransportCurve(*renamed, *named);
        FUZZ_CHECK(back && *back == transport, "naming the first curve again changed the transport");
    }
    return 0;
}
