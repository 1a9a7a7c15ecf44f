#!/bin/sh
# Makes the fixtures of the issuing distribution point, CRL distribution
# point and name constraint forms (tests/asn/extensions_test.cpp and the
# verifier's scope rows) with openssl and its GOST engine: CRLs by
# `openssl ca -gencrl`, certificates by `openssl x509 -req -extfile`.
# Run from anywhere; the output goes to ./extensions beside this script.
set -eu
out=$(cd "$(dirname "$0")" && pwd)/extensions
work=$(mktemp -d)
trap 'status=$?; [ $status = 0 ] || tail -20 "$work/log.txt"; rm -rf "$work"' EXIT
rm -rf "$out"
mkdir -p "$out"
cd "$work"

ossl() { openssl "$@" -engine gost >>log.txt 2>&1; }
key() { ossl genpkey -algorithm gost2012_256 -pkeyopt paramset:A -out "$1.key"; }

cat > ext.cnf <<'CNF'
[req]
distinguished_name = dn
prompt = no
[dn]
CN = unused
[root]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
[leaf]
basicConstraints = CA:FALSE
keyUsage = critical,digitalSignature
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[cdp_reasons]
basicConstraints = CA:FALSE
crlDistributionPoints = dp_reasons
[dp_reasons]
fullname = URI:http://crl.example.ru/reasons.crl
reasons = keyCompromise,CACompromise
[cdp_issuer]
basicConstraints = CA:FALSE
crlDistributionPoints = dp_issuer, dp_plain
[dp_issuer]
fullname = URI:http://crl.example.ru/indirect.crl
CRLissuer = dirName:crl_issuer
[dp_plain]
fullname = URI:http://crl2.example.ru/plain.crl, DNS:crl2.example.ru
[partition]
CN = partition 7
[crl_issuer]
CN = CRL Issuer
O = Talvex Test
[cdp_issuer_only]
basicConstraints = CA:FALSE
crlDistributionPoints = dp_issuer_only
[dp_issuer_only]
CRLissuer = dirName:crl_issuer
[cdp_relative]
basicConstraints = CA:FALSE
crlDistributionPoints = dp_relative
[dp_relative]
relativename = partition
[nc_othername]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
nameConstraints = critical,permitted;otherName:1.3.6.1.5.5.7.8.9;UTF8:user@example.ru,permitted;DNS:.example.ru,permitted;email:example.ru,permitted;dirName:crl_issuer,excluded;IP:10.0.0.0/255.0.0.0,excluded;URI:.bad.example.ru
[nc_bad]
basicConstraints = critical,CA:TRUE
nameConstraints = critical,DER:3005A003020100
[cdp_bad]
basicConstraints = CA:FALSE
crlDistributionPoints = DER:30053003830100
CNF

cat > ca.cnf <<'CNF'
[ca]
default_ca = CA
[CA]
database = index.txt
crlnumber = crlnumber
default_md = md_gost12_256
default_crl_days = 9000
[idp_user]
authorityKeyIdentifier = keyid:always
issuingDistributionPoint = critical,@idp_user_sect
[idp_user_sect]
fullname = URI:http://crl.example.ru/users.crl
onlyuser = TRUE
[idp_ca]
issuingDistributionPoint = critical,@idp_ca_sect
[idp_ca_sect]
fullname = URI:http://crl.example.ru/cas.crl, DNS:crl.example.ru
onlyCA = TRUE
[idp_attr]
issuingDistributionPoint = critical,@idp_attr_sect
[idp_attr_sect]
onlyAA = TRUE
[idp_relative]
issuingDistributionPoint = critical,@idp_relative_sect
[idp_relative_sect]
relativename = partition
onlyuser = TRUE
[partition]
CN = partition 7
[idp_reasons]
issuingDistributionPoint = critical,@idp_reasons_sect
[idp_reasons_sect]
fullname = URI:http://crl.example.ru/reasons.crl
onlysomereasons = keyCompromise
[idp_indirect]
issuingDistributionPoint = critical,@idp_indirect_sect
[idp_indirect_sect]
indirectCRL = TRUE
[idp_indirect_noncritical]
issuingDistributionPoint = @idp_indirect_sect
[idp_false]
issuingDistributionPoint = critical,DER:3003810100
[idp_bad]
issuingDistributionPoint = critical,DER:30028100
[idp_twice]
issuingDistributionPoint = critical,@idp_twice_sect
[idp_twice_sect]
onlyuser = TRUE
onlyCA = TRUE
CNF

# The root and the certificates it issues, current for 8000 days.
key root
ossl req -new -x509 -key root.key -subj "/CN=ext-root/O=Talvex Test" -md_gost12_256 -days 8000 -set_serial 1 \
  -config ext.cnf -extensions root -out root.pem
issue() {
  key "$1"
  ossl req -new -key "$1.key" -subj "/CN=$1/O=Talvex Test" -config ext.cnf -out "$1.csr"
  ossl x509 -req -in "$1.csr" -CA root.pem -CAkey root.key -set_serial "$2" -extfile ext.cnf -extensions "$3" \
    -days 8000 -md_gost12_256 -out "$1.pem"
}
issue leaf 10 leaf
issue cdp-reasons 11 cdp_reasons
issue cdp-issuer 12 cdp_issuer
issue cdp-issuer-only 13 cdp_issuer_only
issue cdp-relative 14 cdp_relative
issue nc-othername 15 nc_othername
issue nc-bad 16 nc_bad
issue cdp-bad 17 cdp_bad

# crl NAME SECTION [REVOKED]
crl() {
  : > index.txt
  echo 01 > crlnumber
  if [ -n "${3:-}" ]; then
    ossl ca -config ca.cnf -cert root.pem -keyfile root.key -revoke "$3.pem" -crl_reason keyCompromise
  fi
  ossl ca -config ca.cnf -gencrl -cert root.pem -keyfile root.key -crlexts "$2" \
    -crl_lastupdate 20200101000000Z -crl_nextupdate 20491231000000Z -out "$1.crl"
}
crl idp-user idp_user
crl idp-user-revoked idp_user leaf
crl idp-ca idp_ca
crl idp-attr idp_attr
crl idp-relative idp_relative
crl idp-reasons idp_reasons
crl idp-indirect idp_indirect
crl idp-indirect-noncritical idp_indirect_noncritical
crl idp-false idp_false
crl idp-bad idp_bad
crl idp-twice idp_twice

cp ./*.crl root.pem leaf.pem cdp-*.pem nc-*.pem "$out/"
echo "made $(ls "$out" | wc -l) files in $out"
