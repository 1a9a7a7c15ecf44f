#!/bin/sh
# Makes the name-constraint fixtures of the verifier with openssl and its GOST
# engine: a root, CAs whose critical nameConstraints permit or exclude each
# name form, leaves inside and outside, and a constrained CA below another.
# Every row's chain is put to `openssl verify`; rows.txt holds "leaf | CAs
# below the root, top first | the verifier's expected verdict (ok, violated,
# unsupported) | openssl's answer"; apart.txt holds the rows, in the same
# form, where the verifier is stricter than openssl.
# Run from this folder; the output goes to ./nameconstraints.
set -eu
out=$(pwd)/nameconstraints
. "$(dirname "$0")/fixture-common.sh"
cat >> ca.cnf <<'CNF'
[CA_nc]
dir = $ENV::CADIR
database = $dir/index.txt
new_certs_dir = $dir
serial = $dir/serial
crlnumber = $dir/crlnumber
policy = nc_names
unique_subject = no
email_in_dn = yes
crl_extensions = crl_ext
[nc_names]
commonName = supplied
[nc_allowed]
C = RU
O = Allowed
[nc_banned]
C = RU
O = Banned
CNF

now0=200101000000Z
end=491231000000Z

# caext NAME CONSTRAINTS: a CA section with nameConstraints
caext() {
  printf '[%s]\nbasicConstraints = critical,CA:TRUE\nkeyUsage = critical,keyCertSign,cRLSign\n%s\n%s\nnameConstraints = %s\n' \
    "$1" "subjectKeyIdentifier = hash" "authorityKeyIdentifier = keyid" "$2" >> ca.cnf
}
# leafext NAME [SAN]: a leaf section, with subjectAltName when given
leafext() {
  printf '[%s]\nbasicConstraints = CA:FALSE\nkeyUsage = critical,digitalSignature\n%s\n%s\n' \
    "$1" "subjectKeyIdentifier = hash" "authorityKeyIdentifier = keyid" >> ca.cnf
  if [ -n "${2:-}" ]; then printf 'subjectAltName = %s\n' "$2" >> ca.cnf; fi
}
# issue NAME ISSUER EXT SUBJECT: a certificate of a new key, the subject kept as asked
issue() {
  key "$1" 256
  ossl req -new -key "$1.key" -subj "$4" -out "$1.csr" -config ca.cnf
  CADIR=ca-$2 ossl ca -batch -name CA_nc -preserveDN -config ca.cnf -cert "$2.pem" -keyfile "$2.key" \
    -in "$1.csr" -out "$1.pem" -startdate $now0 -enddate $end -extensions "$3" -md md_gost12_256 -notext
  case "$3" in nc_*|ca_ext) newca "$1";; esac
}
# crl NAME: the empty list of CA NAME
crl() {
  CADIR=ca-$1 ossl ca -name CA_nc -config ca.cnf -gencrl -cert "$1.pem" -keyfile "$1.key" -out "$1.crl" \
    -crl_lastupdate $now0 -crl_nextupdate $end -md md_gost12_256
}

key root 256; newca root
ossl req -new -key root.key -subj "/CN=nc root/O=Talvex Test" -out root.csr -config ca.cnf
CADIR=ca-root ossl ca -batch -name CA_nc -config ca.cnf -selfsign -keyfile root.key -in root.csr -out root.pem \
  -startdate $now0 -enddate $end -extensions ca_ext -md md_gost12_256 -notext

caext nc_dir_permit "critical,permitted;dirName:nc_allowed"
caext nc_dir_exclude "critical,excluded;dirName:nc_banned"
caext nc_email_permit "critical,permitted;email:example.ru"
caext nc_email_exclude "critical,excluded;email:bad@example.ru,excluded;email:.bad.example.ru"
caext nc_dns_permit "critical,permitted;DNS:example.ru"
caext nc_dns_exclude "critical,excluded;DNS:.bad.example.ru"
caext nc_ip_permit "critical,permitted;IP:10.0.0.0/255.0.0.0"
caext nc_ip_exclude "critical,excluded;IP:192.168.0.0/255.255.0.0"
caext nc_top "critical,permitted;dirName:nc_allowed"
caext nc_mid "critical,permitted;DNS:example.ru"
caext nc_uri "critical,permitted;URI:.example.ru"
caext nc_rid "critical,permitted;RID:1.2.3.4"
caext nc_noncritical "permitted;URI:.example.ru,permitted;DNS:example.ru"
caext nc_email_idn "critical,permitted;email:xn--e1afmkfd.xn--p1ai"
# Not critical: permitted dNSName example.ru with a maximum of 2.
caext nc_noncritical_bounded "DER:3013a011300f820a6578616d706c652e7275810102"

ca() { issue "$1" "${3:-root}" "$2" "/C=RU/O=Allowed/CN=$1"; crl "$1"; }
ca dir-permit nc_dir_permit
ca dir-exclude nc_dir_exclude
ca email-permit nc_email_permit
ca email-exclude nc_email_exclude
ca dns-permit nc_dns_permit
ca dns-exclude nc_dns_exclude
ca ip-permit nc_ip_permit
ca ip-exclude nc_ip_exclude
ca uri-permit nc_uri
ca rid-permit nc_rid
ca noncritical nc_noncritical
ca email-idn nc_email_idn
ca noncritical-bounded nc_noncritical_bounded
# A constrained CA below another: top permits C=RU,O=Allowed; mid, inside
# it, permits the DNS names of example.ru; mid-out stands outside top's tree.
ca top nc_top
issue mid top nc_mid "/C=RU/O=Allowed/OU=Mid/CN=mid"; crl mid
issue mid-out top ca_ext "/C=RU/O=Other/CN=mid-out"; crl mid-out
crl root

rows=rows.txt
: > $rows
: > apart.txt
# leaf NAME CAS EXPECTED SUBJECT [SAN]: a leaf of the last CA of CAS (top
# first), verified by openssl against the root with the CAs as untrusted ones.
# EXPECTED is "unsupported" where the verifier cannot apply a form that
# openssl may apply (a URI outside a URI subtree: openssl says "violation").
leaf() {
  name=$1 cas=$2 expected=$3 ext=x_$1 subject=$4 san=${5:-}
  leafext "$ext" "$san"
  issue "$name" "${cas##* }" "$ext" "$subject"
  : > untrusted.pem
  for c in $cas; do cat "$c.pem" >> untrusted.pem; done
  if answer=$(openssl verify -engine gost -CAfile root.pem -untrusted untrusted.pem "$name.pem" 2>&1); then
    answer=OK
  else
    answer=$(printf '%s\n' "$answer" | sed -n 's/^error [0-9]* at [0-9]* depth lookup: //p' | head -1)
  fi
  printf '%s | %s | %s | %s\n' "$name" "$cas" "$expected" "$answer" >> $rows
}
# apart ...: as leaf, the row into apart.txt
apart() { saved=$rows; rows=apart.txt; leaf "$@"; rows=$saved; }
# san HEX: a subjectAltName of the DER of GeneralNames
san() { printf 'DER:%s' "$1"; }
# hexof TEXT
hexof() { printf '%s' "$1" | od -An -tx1 | tr -d ' \n'; }
# smtp MAILBOX: a subjectAltName of one SmtpUTF8Mailbox otherName, written as
# DER (openssl's "UTF8:" would take the UTF-8 bytes for Latin-1 and encode
# them again); mailboxes below 100 bytes
smtp() {
  v=$(hexof "$1"); n=$((${#v} / 2))
  san "$(printf '30%02xa0%02x06082b06010505070809a0%02x0c%02x%s' $((n + 16)) $((n + 14)) $((n + 2)) "$n" "$v")"
}
in="/C=RU/O=Allowed"
leaf dir-in dir-permit ok "$in/CN=leaf dir in"
leaf dir-in-case dir-permit ok "/C=RU/O=aLLowed/CN=leaf dir in case"
leaf dir-out dir-permit violated "/C=RU/O=Other/CN=leaf dir out"
leaf dir-short dir-permit violated "/C=RU/CN=leaf dir short"
leaf dir-san-out dir-permit violated "$in/CN=leaf dir san out" "dirName:nc_banned"
leaf dir-excluded dir-exclude violated "/C=RU/O=Banned/CN=leaf dir excluded"
leaf dir-not-excluded dir-exclude ok "$in/CN=leaf dir not excluded"
leaf email-in email-permit ok "$in/CN=leaf email in" "email:user@example.ru"
leaf email-in-case email-permit ok "$in/CN=leaf email in case" "email:User@EXAMPLE.RU"
leaf email-out email-permit violated "$in/CN=leaf email out" "email:user@other.ru"
leaf email-subdomain email-permit violated "$in/CN=leaf email subdomain" "email:user@mail.example.ru"
leaf email-subject-out email-permit violated "$in/CN=leaf email subject out/emailAddress=user@other.ru"
leaf email-subject-in email-permit ok "$in/CN=leaf email subject in/emailAddress=user@example.ru"
leaf email-none email-permit ok "$in/CN=leaf email none"
leaf email-excluded email-exclude violated "$in/CN=leaf email excluded" "email:bad@example.ru"
leaf email-excluded-host email-exclude violated "$in/CN=leaf email excluded host" "email:user@mail.bad.example.ru"
leaf email-not-excluded email-exclude ok "$in/CN=leaf email not excluded" "email:good@example.ru"
leaf dns-in dns-permit ok "$in/CN=leaf dns in" "DNS:www.example.ru"
leaf dns-apex dns-permit ok "$in/CN=leaf dns apex" "DNS:example.ru"
leaf dns-out dns-permit violated "$in/CN=leaf dns out" "DNS:www.other.ru"
leaf dns-glued dns-permit violated "$in/CN=leaf dns glued" "DNS:wwwexample.ru"
leaf dns-second-out dns-permit violated "$in/CN=leaf dns second out" "DNS:www.example.ru, DNS:www.other.ru"
leaf dns-excluded dns-exclude violated "$in/CN=leaf dns excluded" "DNS:host.bad.example.ru"
leaf dns-not-excluded dns-exclude ok "$in/CN=leaf dns not excluded" "DNS:bad.example.ru"
leaf ip-in ip-permit ok "$in/CN=leaf ip in" "IP:10.1.2.3"
leaf ip-out ip-permit violated "$in/CN=leaf ip out" "IP:192.168.1.1"
leaf ip-v6 ip-permit violated "$in/CN=leaf ip v6" "IP:::1"
leaf ip-excluded ip-exclude violated "$in/CN=leaf ip excluded" "IP:192.168.5.5"
leaf ip-not-excluded ip-exclude ok "$in/CN=leaf ip not excluded" "IP:10.1.1.1"
leaf uri-none uri-permit ok "$in/CN=leaf uri none" "DNS:www.other.ru"
leaf uri-out uri-permit unsupported "$in/CN=leaf uri out" "URI:http://www.other.ru/"
leaf rid-none rid-permit ok "$in/CN=leaf rid none"
leaf rid-name rid-permit unsupported "$in/CN=leaf rid name" "RID:1.2.3.4"
leaf noncritical-out noncritical violated "$in/CN=leaf noncritical out" "DNS:www.other.ru"
leaf noncritical-uri-out noncritical unsupported "$in/CN=leaf noncritical uri out" "URI:http://www.other.ru/"
leaf noncritical-bounded-in noncritical-bounded unsupported "$in/CN=leaf noncritical bounded in" "DNS:www.example.ru"
leaf noncritical-bounded-none noncritical-bounded ok "$in/CN=leaf noncritical bounded none" "email:user@other.ru"
# A subject with a line break, refused: the reason shows it escaped.
leaf dn-line-break dns-permit violated "$(printf '%s/CN=x\nWARNING forged' "$in")" "DNS:www.other.ru"
leaf dns-trailing-dot dns-permit violated "$in/CN=leaf dns trailing dot" "DNS:www.example.ru."
leaf smtputf8-in email-permit ok "$in/CN=leaf smtputf8 in" "$(smtp пользователь@example.ru)"
leaf smtputf8-in-case email-permit ok "$in/CN=leaf smtputf8 in case" "$(smtp пользователь@EXAMPLE.RU)"
leaf smtputf8-out email-permit violated "$in/CN=leaf smtputf8 out" "$(smtp пользователь@other.ru)"
leaf smtputf8-subdomain email-permit violated "$in/CN=leaf smtputf8 subdomain" "$(smtp пользователь@mail.example.ru)"
apart smtputf8-excluded email-exclude violated "$in/CN=leaf smtputf8 excluded" "$(smtp bad@example.ru)"
apart smtputf8-excluded-host email-exclude violated "$in/CN=leaf smtputf8 excluded host" "$(smtp почта@mail.bad.example.ru)"
# Mailboxes whose domain is not a domain name (a trailing dot, an empty
# label, "%", an ideographic full stop, fullwidth letters): byte-wise they
# stand outside the excluded subtrees; they are refused as not well formed.
apart email-excluded-trailing-dot email-exclude violated "$in/CN=leaf email excluded trailing dot" \
  "email:user@mail.bad.example.ru."
apart email-excluded-empty-label email-exclude violated "$in/CN=leaf email excluded empty label" \
  "email:user@mail.bad..example.ru"
apart email-excluded-percent email-exclude violated "$in/CN=leaf email excluded percent" "email:user@mail%bad.example.ru"
apart smtputf8-excluded-trailing-dot email-exclude violated "$in/CN=leaf smtputf8 excluded trailing dot" \
  "$(smtp почта@mail.bad.example.ru.)"
apart smtputf8-excluded-ideographic-stop email-exclude violated "$in/CN=leaf smtputf8 excluded ideographic stop" \
  "$(smtp почта@mail。bad。example。ru)"
apart smtputf8-excluded-fullwidth email-exclude violated "$in/CN=leaf smtputf8 excluded fullwidth" \
  "$(smtp почта@mail.ｂａｄ.example.ru)"
leaf smtputf8-not-excluded email-exclude ok "$in/CN=leaf smtputf8 not excluded" "$(smtp почта@example.ru)"
# openssl converts the U-labels to A-labels; the verifier makes no conversion.
apart smtputf8-idn-in email-idn unsupported "$in/CN=leaf smtputf8 idn in" "$(smtp почта@пример.рф)"
leaf smtputf8-idn-out email-idn unsupported "$in/CN=leaf smtputf8 idn out" "$(smtp почта@другой.рф)"
leaf email-idn-in email-idn ok "$in/CN=leaf email idn in" "email:user@xn--e1afmkfd.xn--p1ai"
# Where openssl takes a dNSName that is not in the preferred name syntax.
apart dns-trailing-dot-excluded dns-exclude violated "$in/CN=leaf dns trailing dot excluded" "DNS:x.bad.example.ru."
apart dns-line-break dns-permit violated "$in/CN=leaf dns line break" \
  "$(san 30248222$(hexof 'x.ru')0a$(hexof 'WARNING forged.www.example.ru'))"
# Where openssl applies a URI constraint: the verifier refuses a URI under
# any URI constraint, inside the subtree or not.
apart uri-in uri-permit unsupported "$in/CN=leaf uri in" "URI:http://www.example.ru/"
apart noncritical-in noncritical unsupported "$in/CN=leaf noncritical in" "DNS:www.example.ru, URI:http://www.example.ru/"
leaf mid-in "top mid" ok "$in/OU=Mid/CN=leaf mid in" "DNS:www.example.ru"
leaf mid-dn-out "top mid" violated "/C=RU/O=Other/CN=leaf mid dn out" "DNS:www.example.ru"
leaf mid-dns-out "top mid" violated "$in/OU=Mid/CN=leaf mid dns out" "DNS:www.other.ru"
leaf of-mid-out "top mid-out" violated "$in/CN=leaf of mid out"

cp ./*.pem ./*.crl rows.txt apart.txt "$out/"
rm -f "$out/untrusted.pem"
echo "made $(ls "$out" | wc -l) files in $out"
