#!/bin/sh
# Makes the fixtures of chains with 512-bit keys and of a subject name in
# Cyrillic with openssl and its GOST engine, and signatures of data.txt by
# `openssl dgst`. Run from this folder; the output goes to ./gost512.
#   root (256) -> leaf512 (a 512-bit key), root.crl
#   root (256) -> inter512 (a 512-bit CA) -> leaf-of-inter512, inter512.crl
#   root512 (512) -> leaf-of-root512, root512.crl
#   root (256) -> ivan ("CN=Иван/O=Audit")
set -eu
out=$(pwd)/gost512
. "$(dirname "$0")/fixture-common.sh"

# root NAME BITS
root() {
  key "$1" "$2"; newca "$1"
  ossl req -new -key "$1.key" -subj "/CN=$1/O=Talvex Test" -out "$1.csr" -config ca.cnf
  CADIR=ca-$1 ossl ca -batch -config ca.cnf -selfsign -keyfile "$1.key" -in "$1.csr" -out "$1.pem" \
    -startdate 200101000000Z -enddate 491231000000Z -extensions ca_ext -md "$(md "$2")" -notext
}
# issue NAME KEY-BITS ISSUER ISSUER-BITS EXT [SUBJECT]: the issuer signs with its own key's digest
issue() {
  key "$1" "$2"
  ossl req -utf8 -new -key "$1.key" -subj "${6:-/CN=$1/O=Talvex Test}" -out "$1.csr" -config ca.cnf
  CADIR=ca-$3 ossl ca -batch -utf8 -config ca.cnf -cert "$3.pem" -keyfile "$3.key" -in "$1.csr" -out "$1.pem" \
    -startdate 200101000000Z -enddate 491231000000Z -extensions "$5" -md "$(md "$4")" -notext
  if [ "$5" = ca_ext ]; then newca "$1"; fi
}
# crl NAME ISSUER BITS [REVOKED...]
crl() {
  name=$1 issuer=$2 bits=$3; shift 3
  rm -rf db && cp -r "ca-$issuer" db
  for revoked in "$@"; do
    CADIR=db ossl ca -config ca.cnf -cert "$issuer.pem" -keyfile "$issuer.key" -revoke "$revoked.pem" \
      -crl_reason keyCompromise -md "$(md "$bits")"
  done
  CADIR=db ossl ca -config ca.cnf -gencrl -cert "$issuer.pem" -keyfile "$issuer.key" -out "$name.crl" \
    -crl_lastupdate 200101000000Z -crl_nextupdate 491231000000Z -md "$(md "$bits")"
}

root root 256
issue leaf512 512 root 256 leaf_ext
issue inter512 512 root 256 ca_ext
issue leaf-of-inter512 256 inter512 512 leaf_ext
issue ivan 256 root 256 leaf_ext "/CN=Иван/O=Audit"
root root512 512
issue leaf-of-root512 512 root512 512 leaf_ext
crl root root 256
crl inter512 inter512 512
crl inter512-revoked inter512 512 leaf-of-inter512
crl root512 root512 512

printf 'Data signed by a 512-bit key\n' > data.txt
# dgst takes its file last, after the engine.
for signer in leaf512:512 leaf-of-root512:512 leaf-of-inter512:256; do
  name=${signer%%:*}
  openssl dgst -engine gost -"$(md "${signer#*:}")" -sign "$name.key" -out "$name.sig" data.txt >>log.txt 2>&1
  openssl x509 -engine gost -in "$name.pem" -pubkey -noout -out "$name.pub" >>log.txt 2>&1
  openssl dgst -engine gost -"$(md "${signer#*:}")" -verify "$name.pub" -signature "$name.sig" data.txt >>log.txt 2>&1
done

cp ./*.pem ./*.crl ./*.sig data.txt "$out/"
echo "made $(ls "$out" | wc -l) files in $out"
