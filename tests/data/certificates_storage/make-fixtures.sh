#!/bin/sh
# Makes the verifier's certificate and CRL fixtures with openssl and its GOST
# engine. Run from this folder; the output goes to ./verifier. Dates are fixed
# so that the files can be kept: "current" means 2020 to 2049, "future" 2045.
set -eu
out=$(pwd)/verifier
. "$(dirname "$0")/fixture-common.sh"
cat >> ca.cnf <<'CNF'
[noca_ext]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature,keyCertSign,cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[nosign_ext]
basicConstraints = critical,CA:TRUE
keyUsage = critical,digitalSignature,cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[plain_ext]
basicConstraints = CA:FALSE
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
CNF

# root NAME BITS START END: a self-signed CA with its own database
root() {
  key "$1" "$2"; newca "$1"
  ossl req -new -key "$1.key" -subj "/CN=$1/O=Talvex Test" -out "$1.csr" -config ca.cnf
  CADIR=ca-$1 ossl ca -batch -config ca.cnf -selfsign -keyfile "$1.key" -in "$1.csr" -out "$1.pem" \
    -startdate "$3" -enddate "$4" -extensions ca_ext -md "$(md "$2")" -notext
}
# issue NAME BITS ISSUER EXT START END [SUBJECT]: a certificate of a new key
issue() {
  key "$1" "$2"
  ossl req -new -key "$1.key" -subj "${7:-/CN=$1/O=Talvex Test}" -out "$1.csr" -config ca.cnf
  CADIR=ca-$3 ossl ca -batch -config ca.cnf -cert "$3.pem" -keyfile "$3.key" -in "$1.csr" -out "$1.pem" \
    -startdate "$5" -enddate "$6" -extensions "$4" -md "$(md "$2")" -notext
  case "$4" in ca_ext|noca_ext|nosign_ext) newca "$1";; esac
}
# crl NAME ISSUER BITS LAST NEXT [SERIALS-REASONS...]: revokes in a copy of the database
crl() {
  name=$1 issuer=$2 bits=$3 last=$4 next=$5; shift 5
  rm -rf db && cp -r "ca-$issuer" db
  for entry in "$@"; do
    CADIR=db ossl ca -config ca.cnf -cert "$issuer.pem" -keyfile "$issuer.key" \
      -revoke "${entry%%:*}.pem" -crl_reason "${entry#*:}" -md "$(md "$bits")"
  done
  CADIR=db ossl ca -config ca.cnf -gencrl -cert "$issuer.pem" -keyfile "$issuer.key" -out "$name.crl" \
    -crl_lastupdate "$last" -crl_nextupdate "$next" -md "$(md "$bits")"
  cp db/crlnumber "ca-$issuer/crlnumber"
}

now0=200101000000Z
end=491231000000Z
root root 256 $now0 $end
issue inter 256 root ca_ext $now0 $end
issue leaf 256 inter leaf_ext $now0 $end
issue leaf-expired 256 inter leaf_ext 200101000000Z 210101000000Z
issue leaf-future 256 inter leaf_ext 450101000000Z $end
issue leaf-plain 256 inter plain_ext $now0 $end
# An issuer of the same name with another key: what it signs fails under inter.
newca fake
cp inter.pem fake-name.pem
key fake 256
ossl req -new -key fake.key -subj "/CN=inter/O=Talvex Test" -out fake.csr -config ca.cnf
CADIR=ca-fake ossl ca -batch -config ca.cnf -selfsign -keyfile fake.key -in fake.csr -out fake.pem \
  -startdate $now0 -enddate $end -extensions ca_ext -notext -md md_gost12_256
issue leaf-forged 256 fake leaf_ext $now0 $end

# Root lists and intermediate lists.
crl root root 256 $now0 $end
crl inter inter 256 $now0 $end
crl inter-revoked inter 256 $now0 $end leaf:keyCompromise
crl inter-removed inter 256 $now0 $end leaf:removeFromCRL
crl inter-stale inter 256 200101000000Z 210101000000Z
crl inter-stale-revoked inter 256 200101000000Z 210101000000Z leaf:superseded
crl inter-future inter 256 450101000000Z $end
crl inter-baddates inter 256 300101000000Z 250101000000Z
crl inter-forged fake 256 $now0 $end
crl root-revokes-inter root 256 $now0 $end inter:cACompromise
# GeneralizedTime dates: a list current until 2060.
crl inter-2060 inter 256 $now0 20600101000000Z

# Issuers that may not issue, and an expired one.
issue inter-noca 256 root noca_ext $now0 $end
issue leaf-of-noca 256 inter-noca leaf_ext $now0 $end
issue inter-nosign 256 root nosign_ext $now0 $end
issue leaf-of-nosign 256 inter-nosign leaf_ext $now0 $end
issue inter-expired 256 root ca_ext 200101000000Z 210101000000Z
issue leaf-of-expired 256 inter-expired leaf_ext $now0 $end
crl inter-expired inter-expired 256 $now0 $end
crl inter-noca inter-noca 256 $now0 $end
crl inter-nosign inter-nosign 256 $now0 $end

# Two CAs that issue each other, and a leaf of one of them.
key mutual-a 256; key mutual-b 256; newca mutual-a; newca mutual-b
for side in a b; do
  ossl req -new -key mutual-$side.key -subj "/CN=mutual-$side/O=Talvex Test" -out mutual-$side.csr -config ca.cnf
  CADIR=ca-mutual-$side ossl ca -batch -config ca.cnf -selfsign -keyfile mutual-$side.key -in mutual-$side.csr \
    -out mutual-$side-self.pem -startdate $now0 -enddate $end -extensions ca_ext -notext -md md_gost12_256
done
CADIR=ca-mutual-b ossl ca -batch -config ca.cnf -cert mutual-b-self.pem -keyfile mutual-b.key -in mutual-a.csr \
  -out mutual-a.pem -startdate $now0 -enddate $end -extensions ca_ext -notext -md md_gost12_256
CADIR=ca-mutual-a ossl ca -batch -config ca.cnf -cert mutual-a-self.pem -keyfile mutual-a.key -in mutual-b.csr \
  -out mutual-b.pem -startdate $now0 -enddate $end -extensions ca_ext -notext -md md_gost12_256
cp mutual-a.pem mutual-a-ca.pem
issue leaf-of-mutual 256 mutual-a leaf_ext $now0 $end

# A 512-bit chain, the root valid until 2060 (GeneralizedTime).
root root512 512 $now0 20600101000000Z
issue inter512 512 root512 ca_ext $now0 $end
issue leaf512 512 inter512 leaf_ext $now0 $end
crl root512 root512 512 $now0 $end
crl inter512 inter512 512 $now0 $end

for f in *.pem *.crl; do
  case "$f" in *-self.pem|fake-name.pem|mutual-a-ca.pem) continue;; esac
  cp "$f" "$out/$f"
done
cp fake.pem "$out/fake.pem"
echo "made $(ls "$out" | wc -l) files in $out"
