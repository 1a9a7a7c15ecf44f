/*
 * Constant tables that translate between GOST algorithm, curve and digest names and their OIDs,
 * and from names to key type numbers and key usage bits. Each direction has its own table, because
 * several names can share one OID and several OIDs one name. The two directions are therefore not
 * exact inverses, and an entry added to one has to be weighed for the other.
 */
#include "Crypto/Names.h"

namespace crypto {

const NameTable curveOids = {
    {"gostr34102012-256-cryptoProAParamSet", "1.2.643.2.2.35.1"},
    {"gostr34102012-256-cryptoProXchAParamSet", "1.2.643.2.2.36.0"},
    {"gostr34102012-256-tk26ParamSetA", "1.2.643.7.1.2.1.1.1"},
    {"gostr34102012-256-tk26ParamSetB", "1.2.643.7.1.2.1.1.2"},
    {"gostr34102012-256-tk26ParamSetC", "1.2.643.7.1.2.1.1.3"},
    {"gostr34102012-256-tk26ParamSetD", "1.2.643.7.1.2.1.1.4"},
    {"gostr34102012-512-tk26ParamSetA", "1.2.643.7.1.2.1.2.1"},
    {"gostr34102012-gostr34112012-256", "1.2.643.7.1.1.3.2"},
};

// Holds the reverse of each curveOids entry plus the older OIDs, so a round trip can change the
// OID: 1.2.643.2.2.35.2 reads as tk26ParamSetC, which curveOids turns into 1.2.643.7.1.2.1.1.3.
const NameTable curveNames = {
    {"1.2.643.2.2.35.1", "gostr34102012-256-cryptoProAParamSet"},
    {"1.2.643.2.2.36.0", "gostr34102012-256-cryptoProXchAParamSet"},
    {"1.2.643.7.1.2.1.1.1", "gostr34102012-256-tk26ParamSetA"},
    {"1.2.643.7.1.2.1.1.2", "gostr34102012-256-tk26ParamSetB"},
    {"1.2.643.7.1.2.1.1.3", "gostr34102012-256-tk26ParamSetC"},
    {"1.2.643.7.1.2.1.1.4", "gostr34102012-256-tk26ParamSetD"},
    {"1.2.643.7.1.2.1.2.1", "gostr34102012-512-tk26ParamSetA"},
    {"1.2.643.7.1.1.3.2", "gostr34102012-gostr34112012-256"},
    // Older names of the same parameters, as peers' certificates carry them.
    {"1.2.643.2.2.35.2", "gostr34102012-256-tk26ParamSetC"},
    {"1.2.643.2.2.35.3", "gostr34102012-256-tk26ParamSetD"},
    {"1.2.643.2.2.36.1", "gostr34102012-256-tk26ParamSetD"},
};

const NameTable algorithmOids = {
    {"gostr34102001-gostr3411", "1.2.643.2.2.3"},
    {"gostr34102012-gostr34112012-256", "1.2.643.7.1.1.3.2"},
    {"gostr34102012-gostr34112012-256-sign", "1.2.643.7.1.1.3.2"},
    {"gostr34102012-gostr34112012-256-exch", "1.2.643.7.1.1.6.1"},
    {"gostr34102012-gostr34112012-512", "1.2.643.7.1.1.3.3"},
};

// The -sign name shares its OID with the plain one, and the plain name is what comes back here.
const NameTable algorithmNames = {
    {"1.2.643.7.1.1.3.2", "gostr34102012-gostr34112012-256"},
    {"1.2.643.7.1.1.6.1", "gostr34102012-gostr34112012-256-exch"},
    {"1.2.643.7.1.1.3.3", "gostr34102012-gostr34112012-512"},
};

const NameTable publicKeyAlgorithmOids = {
    {"gostr34102001-gostr3411", "1.2.840.10045.2.1"},
    {"gostr34102001", "1.2.643.2.2.19"},
    {"gostr34102012-gostr34112012-256", "1.2.643.7.1.1.1.1"},
    {"gostr34102012-gostr34112012-256-sign", "1.2.643.7.1.1.1.1"},
    {"gostr34102012-gostr34112012-256-exch", "1.2.643.7.1.1.1.1"},
    {"gostr34102012-gostr34112012-512", "1.2.643.7.1.1.1.2"},
};

// The OID 1.2.643.7.1.1.6.1 is accepted here as the -exch name, while publicKeyAlgorithmOids gives
// 1.2.643.7.1.1.1.1 for that name. Going from name to OID and back thus loses the -exch suffix.
const NameTable publicKeyAlgorithmNames = {
    {"1.2.840.10045.2.1", "gostr34102001-gostr3411"},
    {"1.2.643.2.2.19", "gostr34102001"},
    {"1.2.643.7.1.1.1.1", "gostr34102012-gostr34112012-256"},
    {"1.2.643.7.1.1.6.1", "gostr34102012-gostr34112012-256-exch"},
    {"1.2.643.7.1.1.1.2", "gostr34102012-gostr34112012-512"},
};

const NameTable digestOids = {
    {"gostr34102001-gostr3411", "1.2.643.2.2.30.1"},
    {"gostr34102012-gostr34112012-256", "1.2.643.7.1.1.2.2"},
    {"gostr34102012-gostr34112012-256-sign", "1.2.643.7.1.1.2.2"},
    {"gostr34102012-gostr34112012-256-exch", "1.2.643.7.1.1.2.2"},
    {"gostr34102012-gostr34112012-512", "1.2.643.7.1.1.2.3"},
};

// Unlike the OID of a public key, the number tells -exch (5) from the plain and -sign names (4).
const std::unordered_map<std::string, uint32_t> algorithmKeyTypes = {
    {"gostr34102012-gostr34112012-256", 4},
    {"gostr34102012-gostr34112012-256-sign", 4},
    {"gostr34102012-gostr34112012-256-exch", 5},
    {"gostr34102012-gostr34112012-512", 6},
    {"gostr34102001-gostr3411", 3},
    {"GOSTR3410_512", 6},
    {"GOSTR3412_64", 2},
    {"GOST89", 1},
};

// The bits follow the X.509 KeyUsage order, with bit 0 as the highest of the 16, so decipherOnly,
// bit 8, falls into the second byte. Usages combine by OR: digitalSignature with keyEncipherment
// is 0xA000. nonRepudiation and contentCommitment are two names of one bit, so a value cannot tell
// which was meant.
const std::unordered_map<std::string, uint16_t> keyUsageBits = {
    {"noConstraints", 0},
    {"digitalSignature", 0x8000},
    {"nonRepudiation", 0x4000},
    {"contentCommitment", 0x4000},
    {"keyEncipherment", 0x2000},
    {"dataEncipherment", 0x1000},
    {"keyAgreement", 0x0800},
    {"keyCertSign", 0x0400},
    {"crlSign", 0x0200},
    {"encipherOnly", 0x0100},
    {"decipherOnly", 0x0080},
};

const std::string signedDataOid = "1.2.840.113549.1.7.2";
const std::string envelopedDataOid = "1.2.840.113549.1.7.3";

}  // namespace crypto
