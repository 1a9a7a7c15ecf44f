# Shared by the fixture scripts of this folder, sourced with $out set: makes
# $out afresh, works in a temporary folder (its log shown on failure) with
# the CA configuration ca.cnf, and defines the openssl helpers.
work=$(mktemp -d)
trap 'status=$?; [ $status = 0 ] || tail -20 "$work/log.txt"; rm -rf "$work"' EXIT
rm -rf "$out"
mkdir -p "$out"
cd "$work"
export CADIR=.

cat > ca.cnf <<'CNF'
[ca]
default_ca = CA
[CA]
dir = $ENV::CADIR
database = $dir/index.txt
new_certs_dir = $dir
serial = $dir/serial
crlnumber = $dir/crlnumber
policy = any
unique_subject = no
email_in_dn = no
crl_extensions = crl_ext
[any]
commonName = supplied
organizationName = optional
[req]
distinguished_name = dn
prompt = no
[dn]
CN = unused
[crl_ext]
authorityKeyIdentifier = keyid:always
[ca_ext]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[leaf_ext]
basicConstraints = CA:FALSE
keyUsage = critical,digitalSignature,nonRepudiation
extendedKeyUsage = clientAuth,1.2.643.2.2.34.6
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
CNF

ossl() { openssl "$@" -engine gost 2>>log.txt >>log.txt; }

# key NAME BITS
key() {
  if [ "$2" = 512 ]; then alg=gost2012_512; else alg=gost2012_256; fi
  ossl genpkey -algorithm $alg -pkeyopt paramset:A -out "$1.key"
}
md() { if [ "$1" = 512 ]; then echo md_gost12_512; else echo md_gost12_256; fi; }
newca() { mkdir -p "ca-$1"; : > "ca-$1/index.txt"; echo 1000 > "ca-$1/serial"; echo 01 > "ca-$1/crlnumber"; }
