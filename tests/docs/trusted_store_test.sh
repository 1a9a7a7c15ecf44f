#!/usr/bin/env bash
# The machine's trusted store as scripts/install makes it (root's, 0755) and
# the service of a plain account, as installed: the account's writes into the
# store (a CA certificate, a CRL, a removal) answer code 2048 with the
# sentence that root adds them and how; what root adds with
# `Talvex --user=ACCOUNT add-root-certificate` the account's service lists.
#   trusted_store_test.sh BUILD
set -euo pipefail
build=$1
if [ "$(id -u)" -ne 0 ]; then
  echo "skipped: a plain account and a root-owned store need root"
  exit 77
fi
for tool in runuser useradd curl openssl gost12sum; do
  if ! command -v "$tool" > /dev/null 2>&1; then echo "skipped: $tool is missing"; exit 77; fi
done
work=$(mktemp -d /tmp/talvex-trusted-store-XXXXXX)
chmod 0755 "$work"
account=tvxts$$
service=
cleanup() {
  if [ -n "$service" ]; then
    asAccount "$work/bin/Talvex" stop > /dev/null 2>&1 || true
    for _ in $(seq 300); do kill -0 "$service" 2> /dev/null || break; sleep 0.1; done
    kill "$service" 2> /dev/null || true
    wait "$service" 2> /dev/null || true
  fi
  userdel "$account" > /dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
useradd -N -r -m -d "$work/home" -s /usr/sbin/nologin "$account" > /dev/null 2>&1

# The program with the libraries it loads from the build (the fake windows
# in place of the real ones), where the account can reach them.
mkdir -p "$work/bin" "$work/windows"
cp "$build/src/Talvex" "$work/bin/"
LD_LIBRARY_PATH=$build/tests/fakewindows ldd "$build/src/Talvex" | awk '$2 == "=>" { print $3 }' |
  grep -vE '^/(usr/)?lib' | while read -r library; do cp "$library" "$work/bin/"; done
chmod -R a+rX "$work/bin"
# The first log-in makes the key box: a seed, its new password, the
# generator check's seed.
printf 'seed 6b2bd0d126f6063b678b30377e74a9683f842d03ab1d3812a1fd0e8970af77b7\npin prng-password-1\nseed c3b0835781ef848a435c17b5cdddd81079b5dcd5c9c2eae920f024d266587bb3\n' \
  > "$work/windows/answers"
chown -R "$account" "$work/windows"

# The common folder as scripts/install makes it.
data=$work/common
install -d -m 0755 "$data" "$data/Talvex" "$data/Talvex/trusted"
for folder in requests certificates revoked_certificates_list; do
  install -d -m 0755 "$data/Talvex/trusted/$folder"
done
install -d -m 0700 -o "$account" "$data/Talvex/$account"
list=$data/Talvex/integrity_list.txt
echo "$work/bin/Talvex: $(gost12sum "$work/bin/Talvex" | cut -d' ' -f1 | tr a-f A-F)" > "$list"
hex=$(gost12sum "$list" | cut -d' ' -f1)
printf "$(printf '%s' "$hex" | sed 's/../\\x&/g')" > "$list.digest"
chmod 0644 "$list" "$list.digest"

asAccount() {
  runuser -u "$account" -- env -i PATH=/usr/bin:/bin HOME="$work/home" TALVEX_COMMON_DATA="$data" \
    LD_LIBRARY_PATH="$work/bin" TALVEX_FAKE_WINDOWS="$work/windows" QT_QPA_PLATFORM=offscreen \
    bash -c 'mkdir -p -m 0700 ~/.Talvex && cd ~/.Talvex && exec "$@"' _ "$@" 9<&-
}
# The port is claimed for as long as this script holds the claimer's output.
exec 9< <("$build/tests/support/claim_port")
read -r port <&9
asAccount "$work/bin/Talvex" create-config "--port=$port" > "$work/config.out" 2>&1 ||
  { cat "$work/config.out"; echo "FAILED: create-config"; exit 1; }
asAccount "$work/bin/Talvex" start > "$work/service.out" 2>&1 &
service=$!
# Waits on the service's answer, the service's end or 60 s.
for _ in $(seq 600); do
  if asAccount curl -s -o /dev/null "http://127.0.0.1:$port/api/authenticate/version" ||
     ! kill -0 "$service" 2> /dev/null; then
    break
  fi
  sleep 0.1
done

failures=0
check() {  # name, command...
  local name=$1; shift
  if "$@"; then
    echo "ok: $name"
  else
    echo "FAILED: $name"
    failures=$((failures + 1))
  fi
}

# The account logs in with curl, its own process, and makes the marker.
token=$(asAccount sh -c "exec curl -s -d \"{\\\"systemUserName\\\":\\\"$account\\\",\\\"systemUserId\\\":\\\"\$(id -u)\\\",\\\"processId\\\":\\\"\$\$\\\",\\\"processName\\\":\\\"curl\\\"}\" http://127.0.0.1:$port/api/authenticate/user" |
  tr -d '"')
if [ ${#token} -ne 64 ]; then
  tail -n 30 "$work/service.out"
  echo "FAILED: the account's log-in answered \`$token\`"
  exit 1
fi
asAccount sh -c "mkdir -p -m 0700 ~/.Talvex/tokens && touch ~/.Talvex/tokens/${token: -10}.tvxt"
request() {  # method, path, body: "status body"
  asAccount curl -s -w ' %{http_code}' -X "$1" -H "authToken: $token" --data-binary "$3" \
    "http://127.0.0.1:$port$2" | sed 's/^\(.*\) \([0-9]*\)$/\2 \1/'
}

openssl req -engine gost -x509 -newkey gost2012_256 -pkeyopt paramset:A -nodes -keyout "$work/ca.key" \
  -out "$work/ca.pem" -subj '/CN=Talvex test CA' -days 30 -addext basicConstraints=critical,CA:TRUE \
  -addext keyUsage=critical,keyCertSign,cRLSign > /dev/null 2>&1
printf '[ca]\ndefault_ca = CA\n[CA]\ndatabase = %s/index.txt\ncrlnumber = %s/crlnumber\ndefault_md = md_gost12_256\ndefault_crl_days = 10\n' \
  "$work" "$work" > "$work/ca.cnf"
: > "$work/index.txt"
echo 01 > "$work/crlnumber"
openssl ca -engine gost -config "$work/ca.cnf" -gencrl -cert "$work/ca.pem" -keyfile "$work/ca.key" \
  -out "$work/ca.crl" > /dev/null 2>&1
chmod a+r "$work"/ca.*

adding="is root's: root adds a CA certificate with \`Talvex --user=$account add-root-certificate FILE\` and its CRL with \`Talvex --user=$account add-crl FILE\`"
removing="is root's: root removes a CA certificate with \`Talvex --user=$account remove-root-certificate-by-usi USI\` and a CRL with \`Talvex --user=$account remove-crl-by-usi USI\`"
refused() {  # folder, sentence, answer: 500, code 2048, the folder and the sentence
  [[ "$3" == "500 {\"code\":2048,\"message\":\"The folder \`$data/Talvex/trusted/$1\` of the machine's trusted store $2 : filesystem error\"}" ]] ||
    { echo "  answered: $3"; return 1; }
}
answer=$(request POST /api/storage/TrustedCA/certs "{\"value\":\"$(base64 -w0 "$work/ca.pem")\"}")
check "the account's CA certificate for the trusted store: 2048, root adds it and how" \
  refused certificates "$adding" "$answer"
answer=$(request POST /api/storage/trustedCA/crls "{\"value\":\"$(base64 -w0 "$work/ca.crl")\"}")
check "the account's CRL for the trusted store: the same" refused revoked_certificates_list "$adding" "$answer"

# Root adds them for the account; the account's service lists them.
mkdir -p "$work/root"
asRoot() {
  env -C "$work/root" TALVEX_COMMON_DATA="$data" LD_LIBRARY_PATH="$work/bin" "$work/bin/Talvex" "--user=$account" "$@"
}
check "root adds the CA certificate for the account" asRoot add-root-certificate "$work/ca.pem"
answer=$(request GET /api/storage/TrustedCA/certs "")
check "... and the account's service lists it" eval '[[ "$answer" == "200 [{\"usi\":\""* ]]'
ca=$(sed -n 's/.*"usi":"\([A-Z2-7]*\)".*/\1/p' <<< "$answer")
check "root adds the CRL for the account" asRoot add-crl "$work/ca.crl"
answer=$(request GET /api/storage/trustedCA/crls "")
check "... and the account's service lists it" eval '[[ "$answer" == "200 [{\"usi\":\""* ]]'
crl=$(sed -n 's/.*"usi":"\([A-Z]*\)".*/\1/p' <<< "$answer")

# The account's removals: the same code, and how root removes them.
answer=$(request DELETE "/api/storage/TrustedCA/certs/$ca" "")
check "the account's removal of the CA certificate: 2048, root removes it and how" \
  refused certificates "$removing" "$answer"
answer=$(request DELETE "/api/storage/trustedCA/crls/$crl" "")
check "the account's removal of the CRL: the same" refused revoked_certificates_list "$removing" "$answer"
answer=$(request GET /api/storage/TrustedCA/certs "")
check "... and both stay" eval '[[ "$answer" == "200 [{\"usi\":\"$ca\"}]" ]]'
check "root removes the CRL" asRoot remove-crl-by-usi "$crl"
check "root removes the CA certificate" asRoot remove-root-certificate-by-usi "$ca"
answer=$(request GET /api/storage/TrustedCA/certs "")
check "... and the account's service lists none" eval '[[ "$answer" == "200 []" ]]'

[ "$failures" -eq 0 ]
