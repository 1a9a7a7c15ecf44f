// The object identifiers the engine uses, by OIDname.
#include "Types.h"

namespace {

const char* const OID_TABLE[] = {
    "1.2.643.2.2.21",       // GOST 28147-89 encryption
    "1.2.643.7.1.1.5",      // GOST R 34.12-2015 ciphers
    "1.2.643.7.1.1.5.1",    // Magma
    "1.2.643.7.1.1.5.2",    // Kuznyechik
    "1.2.643.2.2.22",       // GOST 28147-89 MAC
    "1.2.643.7.1.2.5.1.1",  // S-box param-Z
    "1.2.840.10045.2.1",    // id-ecPublicKey
    "1.2.643.2.2.19",       // GOST R 34.10-2001 public key
    "1.2.643.7.1.1.1.1",    // GOST R 34.10-2012 256-bit public key
    "1.2.643.7.1.1.1.2",    // GOST R 34.10-2012 512-bit public key
    "1.2.643.2.2.3",        // signature 34.11-94 with 34.10-2001
    "1.2.643.7.1.1.3.2",    // signature 34.10-2012, 256-bit
    "1.2.643.7.1.1.3.3",    // signature 34.10-2012, 512-bit
    "1.2.643.7.1.1.6.1",    // VKO 34.10-2012, 256-bit
    "1.2.643.2.2.30.1",     // GOST R 34.11-94 CryptoPro parameters
    "1.2.643.7.1.1.2.2",    // GOST R 34.11-2012, 256-bit
    "1.2.643.7.1.1.2.3",    // GOST R 34.11-2012, 512-bit
    "1.2.840.10045.1.1",    // prime field
    "1.2.643.2.2.35.1",     // CryptoPro-A
    "1.2.643.2.2.36.0",     // CryptoPro-XchA
    "1.2.643.7.1.2.1.1.1",  // tc26 256-bit A
    "1.2.643.7.1.2.1.1.2",  // tc26 256-bit B
    "1.2.643.7.1.2.1.1.3",  // tc26 256-bit C
    "1.2.643.7.1.2.1.1.4",  // tc26 256-bit D
    "1.2.643.7.1.2.1.2.1",  // tc26 512-bit A
};

}  // namespace

extern "C" GOSTKERN_API const char* GetOID(OIDname name)
{
    if (static_cast<u32>(name) >= sizeof(OID_TABLE) / sizeof(OID_TABLE[0])) {
        return nullptr;
    }
    return OID_TABLE[name];
}
