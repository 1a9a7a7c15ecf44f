#!/bin/sh
# Makes the key roll-over list fixtures of the verifier with openssl and its
# GOST engine: a CA that certified a new key of its own name (old key -> new
# key -> leaf) and a self-issued CA below a name-constrained one, each key
# with lists of its own, once without an authority key identifier and once
# with one; lists that revoke the leaf by either key; a list that names the
# new key by its identifier but is signed by the old one. Every row's chain
# and lists are put to `openssl verify -crl_check_all`; rows.txt holds "leaf
# | CAs below the root, top first | lists besides the root's | the
# verifier's expected result (ok or its code) | openssl's answer"; apart.txt
# the rows, in the same form, where the two answer otherwise.
# Run from this folder; the output goes to ./rollover.
set -eu
out=$(pwd)/rollover
. "$(dirname "$0")/fixture-common.sh"
cat >> ca.cnf <<'CNF'
[CA_ro]
dir = $ENV::CADIR
database = $dir/index.txt
new_certs_dir = $dir
serial = $dir/serial
crlnumber = $dir/crlnumber
policy = ro_names
unique_subject = no
email_in_dn = no
[ro_names]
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
# A list without an authority key identifier (a section needs one extension).
[no_crl_ext]
issuerAltName = email:ro@example.ru
[akid_crl_ext]
authorityKeyIdentifier = keyid:always
CNF

now0=200101000000Z
end=491231000000Z
ca_name="/CN=ro ca/O=Talvex Test"
nc_name="/C=RU/O=Other/CN=ro nc ca"

# issue NAME ISSUER-CERT ISSUER-KEY EXT SUBJECT: a certificate of a new key
# NAME.key from the database of the issuer's name (NAMEDB, one per name, so
# that both keys of a name give out distinct serials)
issue() {
  key "$1" 256
  ossl req -new -key "$1.key" -subj "$5" -out "$1.csr" -config ca.cnf
  CADIR=ca-$NAMEDB ossl ca -batch -name CA_ro -preserveDN -config ca.cnf -cert "$2.pem" -keyfile "$3.key" \
    -in "$1.csr" -out "$1.pem" -startdate $now0 -enddate $end -extensions "$4" -md md_gost12_256 -notext
}
# crl OUT CERT KEY EXT [REVOKED...]: a list of the name of CERT signed by KEY
# with the CRL extensions EXT, the certificates REVOKED in it
crl() {
  o=$1 cert=$2 k=$3 exts=$4; shift 4
  rm -rf db && mkdir db && : > db/index.txt && echo 01 > db/crlnumber && echo 1000 > db/serial
  for r in "$@"; do
    CADIR=db ossl ca -name CA_ro -config ca.cnf -cert "$cert.pem" -keyfile "$k.key" -revoke "$r.pem" \
      -crl_reason keyCompromise -md md_gost12_256
  done
  CADIR=db ossl ca -name CA_ro -config ca.cnf -gencrl -cert "$cert.pem" -keyfile "$k.key" -out "$o.crl" \
    -crl_lastupdate $now0 -crl_nextupdate $end -md md_gost12_256 -crlexts "$exts"
}

key root 256; newca root
ossl req -new -key root.key -subj "/CN=ro root/O=Talvex Test" -out root.csr -config ca.cnf
CADIR=ca-root ossl ca -batch -name CA_ro -config ca.cnf -selfsign -keyfile root.key -in root.csr -out root.pem \
  -startdate $now0 -enddate $end -extensions ca_ext -md md_gost12_256 -notext
crl root root root akid_crl_ext

# The roll-over: ca (old key), ca-new (new key, certified by the old one), leaf.
NAMEDB=root; issue ca root root ca_ext "$ca_name"
newca ca; NAMEDB=ca
issue ca-new ca ca ca_ext "$ca_name"
issue leaf ca-new ca-new leaf_ext "/CN=ro leaf/O=Talvex Test"
# The old key's certificate with the new key's identifier: what it signs
# names the new key but is signed by the old one.
newkeyid=$(openssl x509 -in ca-new.pem -noout -ext subjectKeyIdentifier | sed -n '2s/[ :]//gp')
printf '[forged_ext]\nbasicConstraints = critical,CA:TRUE\nkeyUsage = critical,keyCertSign,cRLSign\nsubjectKeyIdentifier = %s\n' \
  "$newkeyid" >> ca.cnf
CADIR=ca-root ossl ca -batch -name CA_ro -preserveDN -config ca.cnf -cert root.pem -keyfile root.key \
  -in ca.csr -out ca-forged.pem -startdate $now0 -enddate $end -extensions forged_ext -md md_gost12_256 -notext

for ext in no akid; do
  crl ca-old-$ext ca ca ${ext}_crl_ext
  crl ca-new-$ext ca-new ca-new ${ext}_crl_ext
  crl ca-new-revokes-leaf-$ext ca-new ca-new ${ext}_crl_ext leaf
  crl ca-old-revokes-leaf-$ext ca ca ${ext}_crl_ext leaf
done
crl ca-forged ca-forged ca akid_crl_ext

# A self-issued CA below a constrained one: nc-ca permits C=RU,O=Allowed, its
# own name stands outside; nc-ca-new is its new key; the leaf is inside.
NAMEDB=root; issue nc-ca root root nc_ca_ext "$nc_name"
newca nc-ca; NAMEDB=nc-ca
issue nc-ca-new nc-ca nc-ca ca_ext "$nc_name"
issue nc-leaf nc-ca-new nc-ca-new leaf_ext "/C=RU/O=Allowed/CN=ro nc leaf"
for ext in no akid; do
  crl nc-old-$ext nc-ca nc-ca ${ext}_crl_ext
  crl nc-new-$ext nc-ca-new nc-ca-new ${ext}_crl_ext
  crl nc-new-revokes-leaf-$ext nc-ca-new nc-ca-new ${ext}_crl_ext nc-leaf
  crl nc-old-revokes-leaf-$ext nc-ca nc-ca ${ext}_crl_ext nc-leaf
done

rows=rows.txt
: > $rows
# row LEAF CAS LISTS EXPECTED: the leaf verified by openssl against the root
# with the CAs as untrusted ones, the root's list and LISTS, every list checked.
row() {
  : > untrusted.pem
  for c in $2; do cat "$c.pem" >> untrusted.pem; done
  lists="-CRLfile root.crl"
  for l in $3; do lists="$lists -CRLfile $l.crl"; done
  # shellcheck disable=SC2086
  if answer=$(openssl verify -engine gost -crl_check_all -CAfile root.pem -untrusted untrusted.pem $lists "$1.pem" 2>&1); then
    answer=OK
  else
    answer=$(printf '%s\n' "$answer" | sed -n 's/^error [0-9]* at [0-9]* depth lookup: //p' | head -1)
  fi
  printf '%s | %s | %s | %s | %s\n' "$1" "$2" "$3" "$4" "$answer" >> $rows
}
# apart ...: as row, into apart.txt: where the verifier answers otherwise
# than openssl, which takes one list of the issuer's name whatever key signed
# it (without an identifier the other key's list fails its signature there,
# with one the old key's list serves the new key's leaf).
apart() { saved=$rows; rows=apart.txt; row "$@"; rows=$saved; }
: > apart.txt
row leaf "ca ca-new" "ca-old-akid ca-new-akid" ok
row leaf "ca ca-new" "ca-new-akid ca-old-akid" ok
row leaf "ca ca-new" "ca-old-akid ca-new-revokes-leaf-akid" revoked
row leaf "ca ca-new" "ca-old-revokes-leaf-akid ca-new-akid" ok
row nc-leaf "nc-ca nc-ca-new" "nc-old-akid nc-new-akid" ok
row nc-leaf "nc-ca nc-ca-new" "nc-new-akid nc-old-akid" ok
row nc-leaf "nc-ca nc-ca-new" "nc-old-akid nc-new-revokes-leaf-akid" revoked
row nc-leaf "nc-ca nc-ca-new" "nc-old-revokes-leaf-akid nc-new-akid" ok
# A list that names the new key but that the old key signed.
row leaf "ca ca-new" "ca-old-no ca-forged" invalidRevocationList:revocationListSignatureInvalid
apart leaf "ca ca-new" "ca-old-no ca-new-no" ok
apart leaf "ca ca-new" "ca-new-no ca-old-no" ok
apart leaf "ca ca-new" "ca-old-no ca-new-revokes-leaf-no" revoked
apart leaf "ca ca-new" "ca-old-revokes-leaf-no ca-new-no" ok
apart nc-leaf "nc-ca nc-ca-new" "nc-old-no nc-new-no" ok
apart nc-leaf "nc-ca nc-ca-new" "nc-new-no nc-old-no" ok
apart nc-leaf "nc-ca nc-ca-new" "nc-old-no nc-new-revokes-leaf-no" revoked
apart nc-leaf "nc-ca nc-ca-new" "nc-old-revokes-leaf-no nc-new-no" ok
# The old key's list alone: no list of the new key.
apart leaf "ca ca-new" "ca-old-no" noRevocationList
apart leaf "ca ca-new" "ca-old-akid" noRevocationList

cp root.pem ca.pem ca-new.pem leaf.pem nc-ca.pem nc-ca-new.pem nc-leaf.pem ./*.crl $rows apart.txt "$out/"
echo "made $(ls "$out" | wc -l) files in $out"
