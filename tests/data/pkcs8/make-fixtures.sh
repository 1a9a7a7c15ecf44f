#!/usr/bin/env bash
# Builds the PKCS#8 fixtures of the engine tests with openssl alone: the key
# pairs come from the GOST engine's key generator, the DER from
# `openssl asn1parse -genconf`. Run by hand; the .der files are kept.
set -euo pipefail
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat > "$work/gost.cnf" <<'CNF'
openssl_conf = openssl_def
[openssl_def]
engines = engine_section
[engine_section]
gost = gost_section
[gost_section]
engine_id = gost
default_algorithms = ALL
CNF
export OPENSSL_CONF="$work/gost.cnf"

# keypair ALGORITHM PARAMSET BYTES -> "d x y" as big-endian hex of BYTES each
keypair() {
  openssl genpkey -algorithm "$1" -pkeyopt paramset:"$2" -out "$work/k.pem"
  openssl pkey -in "$work/k.pem" -text -noout | awk -v n=$(( $3 * 2 )) '
    function pad(h) { while (length(h) < n) h = "0" h; return tolower(h) }
    /^Private key:/ { d = $3 }
    /X:/ { sub(/.*X:/, ""); x = $0 }
    /Y:/ { sub(/.*Y:/, ""); y = $0 }
    END { print pad(d), pad(x), pad(y) }'
}

# der NAME < genconf text
der() { cat > "$work/$1.cnf"; openssl asn1parse -genconf "$work/$1.cnf" -out "$1.der" > /dev/null; }

read -r d256 x256 y256 < <(keypair gost2012_256 TCA 32)
read -r d256b x256b y256b < <(keypair gost2012_256 TCA 32)
read -r d512 x512 y512 < <(keypair gost2012_512 A 64)
echo "$d256 $x256 $y256" > tc26-256-a.key
echo "$d512 $x512 $y512" > tc26-512-a.key

# ECPrivateKey sections shared by the fixtures
ecpk() { # NAME D X Y [PARAMS_OID]
  cat <<S
[$1]
version = INTEGER:1
privateKey = FORMAT:HEX,OCTETSTRING:$2
$( [ -n "${5:-}" ] && echo "parameters = EXPLICIT:0,OID:$5" )
$( [ -n "$3" ] && echo "publicKey = EXPLICIT:1,FORMAT:HEX,BITSTRING:04$3$4" )
S
}

der named-256 <<S
asn1 = SEQUENCE:pki
[pki]
version = INTEGER:0
alg = SEQUENCE:alg
key = OCTWRAP,SEQUENCE:ecpk
[alg]
oid = OID:1.2.840.10045.2.1
curve = OID:1.2.643.7.1.2.1.1.1
$(ecpk ecpk "$d256" "$x256" "$y256")
S

der named-512 <<S
asn1 = SEQUENCE:pki
[pki]
version = INTEGER:0
alg = SEQUENCE:alg
key = OCTWRAP,SEQUENCE:ecpk
[alg]
oid = OID:1.2.840.10045.2.1
curve = OID:1.2.643.7.1.2.1.2.1
$(ecpk ecpk "$d512" "$x512" "$y512")
S

der null-params <<S
asn1 = SEQUENCE:pki
[pki]
version = INTEGER:0
alg = SEQUENCE:alg
key = OCTWRAP,SEQUENCE:ecpk
[alg]
oid = OID:1.2.840.10045.2.1
params = NULL
$(ecpk ecpk "$d256" "$x256" "$y256" 1.2.643.7.1.2.1.1.1)
S

# tc26 256-bit set A as explicit parameters (curves.txt)
explicit() { # COFACTOR_LINE
  cat <<S
[ecparams]
version = INTEGER:1
field = SEQUENCE:field
curve = SEQUENCE:curve
base = FORMAT:HEX,OCTETSTRING:0491e38443a5e82c0d880923425712b2bb658b9196932e02c78b2582fe742daa2832879423ab1a0375895786c4bb46e9565fde0b5344766740af268adb32322e5c
order = INTEGER:0x400000000000000000000000000000000fd8cddfc87b6635c115af556c360c67
$1
[field]
type = OID:1.2.840.10045.1.1
prime = INTEGER:0xfffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffd97
[curve]
a = FORMAT:HEX,OCTETSTRING:c2173f1513981673af4892c23035a27ce25e2013bf95aa33b22c656f277e7335
b = FORMAT:HEX,OCTETSTRING:295f9bae7428ed9ccc20e7c359a9d41a22fccd9108e17bf7ba9337a6f8ae9513
seed = FORMAT:HEX,BITSTRING:00112233
S
}

der explicit-256 <<S
asn1 = SEQUENCE:pki
[pki]
version = INTEGER:0
alg = SEQUENCE:alg
key = OCTWRAP,SEQUENCE:ecpk
[alg]
oid = OID:1.2.840.10045.2.1
params = SEQUENCE:ecparams
$(explicit "cofactor = INTEGER:4")
$(ecpk ecpk "$d256" "$x256" "$y256")
S

der explicit-no-cofactor <<S
asn1 = SEQUENCE:pki
[pki]
version = INTEGER:0
alg = SEQUENCE:alg
key = OCTWRAP,SEQUENCE:ecpk
[alg]
oid = OID:1.2.840.10045.2.1
params = SEQUENCE:ecparams
$(explicit "")
$(ecpk ecpk "$d256" "" "")
S

# The private key of one pair with the public key of another.
der wrong-public <<S
asn1 = SEQUENCE:pki
[pki]
version = INTEGER:0
alg = SEQUENCE:alg
key = OCTWRAP,SEQUENCE:ecpk
[alg]
oid = OID:1.2.840.10045.2.1
curve = OID:1.2.643.7.1.2.1.1.1
$(ecpk ecpk "$d256" "$x256b" "$y256b")
S

# OneAsymmetricKey with the public key outside the ECPrivateKey.
der v1-outer-public <<S
asn1 = SEQUENCE:pki
[pki]
version = INTEGER:1
alg = SEQUENCE:alg
key = OCTWRAP,SEQUENCE:ecpk
attributes = IMPLICIT:0,SET:attrs
outer = EXPLICIT:1,FORMAT:HEX,BITSTRING:04$x256$y256
[attrs]
[alg]
oid = OID:1.2.840.10045.2.1
curve = OID:1.2.643.7.1.2.1.1.1
$(ecpk ecpk "$d256" "" "")
S

# PrivateKeyInfo (version 0) may not carry a public key outside.
der v0-outer-public <<S
asn1 = SEQUENCE:pki
[pki]
version = INTEGER:0
alg = SEQUENCE:alg
key = OCTWRAP,SEQUENCE:ecpk
outer = EXPLICIT:1,FORMAT:HEX,BITSTRING:04$x256$y256
[alg]
oid = OID:1.2.840.10045.2.1
curve = OID:1.2.643.7.1.2.1.1.1
$(ecpk ecpk "$d256" "" "")
S

# A GOST R 34.10-2012 key of the engine's own format is not id-ecPublicKey.
openssl genpkey -algorithm gost2012_256 -pkeyopt paramset:TCA -outform DER -out gost-algorithm.der
