#!/bin/sh
# Makes the self-issued fixtures of the verifier with openssl and its GOST
# engine: key roll-overs, where a CA certifies a new key of its own name
# (256- and 512-bit), a roll-over link of the root, a self-issued end-entity
# certificate, a self-issued CA below a name-constrained one, and an ECDSA
# root. Every CA
# has an empty list signed by its own key. Every row's chain is put to
# `openssl verify`; rows.txt holds "leaf | CAs below the root, top first |
# the verifier's expected verdict (ok, violated) | openssl's answer".
# Run from this folder; the output goes to ./selfissued.
set -eu
out=$(pwd)/selfissued
. "$(dirname "$0")/fixture-common.sh"
cat >> ca.cnf <<'CNF'
[CA_si]
dir = $ENV::CADIR
database = $dir/index.txt
new_certs_dir = $dir
serial = $dir/serial
crlnumber = $dir/crlnumber
policy = si_names
unique_subject = no
email_in_dn = no
crl_extensions = crl_ext
[si_names]
commonName = supplied
[nc_allowed]
C = RU
O = Allowed
[nc_ca_ext]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
nameConstraints = critical,permitted;dirName:nc_allowed
CNF

now0=200101000000Z
end=491231000000Z
ca_name="/CN=si ca/O=Talvex Test"
root_name="/CN=si root/O=Talvex Test"
nc_name="/C=RU/O=Other/CN=si nc ca"

# issue NAME BITS ISSUER-CERT ISSUER-KEY EXT SUBJECT: a certificate of a new
# key NAME.key (kept when there is one), the subject kept as asked
issue() {
  [ -f "$1.key" ] || key "$1" "$2"
  ossl req -new -key "$1.key" -subj "$6" -out "$1.csr" -config ca.cnf
  [ -d "ca-$3" ] || newca "$3"
  CADIR=ca-$3 ossl ca -batch -name CA_si -preserveDN -config ca.cnf -cert "$3.pem" -keyfile "$4.key" \
    -in "$1.csr" -out "$1.pem" -startdate $now0 -enddate $end -extensions "$5" -md "$(md "$(bits "$4")")" -notext
}
bits() { if grep -q 512 "$1.bits" 2>/dev/null; then echo 512; else echo 256; fi; }
# crl NAME KEY: the empty list of the CA certificate NAME signed by KEY
crl() {
  [ -d "ca-$1" ] || newca "$1"
  CADIR=ca-$1 ossl ca -name CA_si -config ca.cnf -gencrl -cert "$1.pem" -keyfile "$2.key" -out "$1.crl" \
    -crl_lastupdate $now0 -crl_nextupdate $end -md "$(md "$(bits "$2")")"
}

key root 256; newca root
ossl req -new -key root.key -subj "$root_name" -out root.csr -config ca.cnf
CADIR=ca-root ossl ca -batch -name CA_si -preserveDN -config ca.cnf -selfsign -keyfile root.key -in root.csr -out root.pem \
  -startdate $now0 -enddate $end -extensions ca_ext -md md_gost12_256 -notext
crl root root

# A CA, then its new keys under the same name, each certified by the old key.
issue ca 256 root root ca_ext "$ca_name"; crl ca ca
issue ca-new 256 ca ca ca_ext "$ca_name"; crl ca-new ca-new
key ca-new512 512; echo 512 > ca-new512.bits
issue ca-new512 512 ca ca ca_ext "$ca_name"; crl ca-new512 ca-new512
# The root's new key certified by the old one (the root's name on both).
issue root-link 256 root root ca_ext "$root_name"; crl root-link root-link
# A CA whose constraints its own name does not meet, and its new key.
issue nc-ca 256 root root nc_ca_ext "$nc_name"; crl nc-ca nc-ca
issue nc-ca-new 256 nc-ca nc-ca ca_ext "$nc_name"; crl nc-ca-new nc-ca-new

# A self-signed root of a key that the engine does not read (ECDSA P-256).
ossl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ecdsa-root.key \
  -subj "/CN=si ecdsa root/O=Talvex Test" -days 10000 -addext "basicConstraints=critical,CA:TRUE" \
  -addext "keyUsage=critical,keyCertSign,cRLSign" -out ecdsa-root.pem

rows=rows.txt
: > $rows
# leaf NAME CAS EXPECTED SUBJECT: a leaf of the last CA of CAS (top first),
# verified by openssl against the root with the CAs as untrusted ones.
leaf() {
  name=$1 cas=$2 expected=$3 subject=$4 issuer=${2##* }
  issue "$name" 256 "$issuer" "$issuer" leaf_ext "$subject"
  : > untrusted.pem
  for c in $cas; do cat "$c.pem" >> untrusted.pem; done
  if answer=$(openssl verify -engine gost -CAfile root.pem -untrusted untrusted.pem "$name.pem" 2>&1); then
    answer=OK
  else
    answer=$(printf '%s\n' "$answer" | sed -n 's/^error [0-9]* at [0-9]* depth lookup: //p' | head -1)
  fi
  printf '%s | %s | %s | %s\n' "$name" "$cas" "$expected" "$answer" >> $rows
}
leaf leaf-of-ca ca ok "/CN=si leaf of ca/O=Talvex Test"
leaf leaf-of-ca-new "ca ca-new" ok "/CN=si leaf of ca new/O=Talvex Test"
leaf leaf-of-ca-new512 "ca ca-new512" ok "/CN=si leaf of ca new512/O=Talvex Test"
leaf leaf-of-root-link root-link ok "/CN=si leaf of root link/O=Talvex Test"
leaf self-issued-leaf ca ok "$ca_name"
leaf nc-leaf-in "nc-ca nc-ca-new" ok "/C=RU/O=Allowed/CN=si nc leaf in"
leaf nc-leaf-out "nc-ca nc-ca-new" violated "/C=RU/O=Other/CN=si nc leaf out"
# The last certificate of a path is checked, self-issued or not.
leaf nc-self-issued-leaf nc-ca violated "$nc_name"

cp ./*.pem ./*.crl $rows "$out/"
rm -f "$out/untrusted.pem"
echo "made $(ls "$out" | wc -l) files in $out"
