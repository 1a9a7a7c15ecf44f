#!/bin/bash
# Makes the certificate and CRL fixtures of tests/asn with openssl and the
# GOST engine (libengine-gost-openssl), then writes expected.txt: the values
# openssl shows for every fixture (x509 -text/-ext, crl -text, asn1parse).
# Run from anywhere; writes into the folder of this script. Needs python3.
set -euo pipefail
OUT=$(cd "$(dirname "$0")" && pwd)
W=$(mktemp -d)
trap 'rm -rf "$W"' EXIT
cd "$W"
E="-engine gost"
CERTS="ca256 ca512 ee256 ee512 v1 r1 r2 r3"
BAD="begin_inside ku_octet ku_nobits"
CRLS="crl_v1 crl_v2 crl512"

# --expected-only: keep the fixtures, write expected.txt again.
ossl() { openssl "$@" 2>/dev/null; }
if [ "${1:-}" != "--expected-only" ]; then

key() { ossl genpkey $E -algorithm "$1" -pkeyopt paramset:"$2" -out "$3"; }

# CA database for "openssl ca".
mkdir db
: > db/index.txt
cat > ca.cnf <<CNF
[ ca ]
default_ca = CA_default
[ CA_default ]
dir = $W/db
database = \$dir/index.txt
new_certs_dir = $W/db
default_md = md_gost12_256
policy = policy_any
[ policy_any ]
commonName = supplied
[ crl_ext ]
authorityKeyIdentifier = keyid:always
issuingDistributionPoint = critical, @idp
[ idp ]
fullname = URI:http://ca.example.ru/ca256.crl
[ crlnumber_only ]
CNF

cat > ext.cnf <<'CNF'
[ ca ]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always
[ ee256 ]
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature, nonRepudiation, keyEncipherment
extendedKeyUsage = clientAuth, emailProtection, 1.2.643.2.2.34.6
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always
subjectAltName = email:alpha@example.ru, DNS:host.example.ru, URI:http://example.ru/alpha, IP:10.1.2.3, DNS:second.example.ru
issuerAltName = URI:http://ca.example.ru/
crlDistributionPoints = URI:http://ca.example.ru/ca256.crl, URI:http://ca2.example.ru/ca256.crl
authorityInfoAccess = OCSP;URI:http://ocsp.example.ru/, caIssuers;URI:http://ca.example.ru/ca256.crt
certificatePolicies = 1.2.643.100.113.1
[ ee512 ]
keyUsage = critical, digitalSignature, keyAgreement
extendedKeyUsage = 1.3.6.1.5.5.7.3.4
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always
[ plain ]
subjectKeyIdentifier = hash
[ begin_inside ]
nsComment = "-----BEGIN made to look like PEM"
[ ku_octet ]
keyUsage = critical, DER:04020780
[ ku_nobits ]
keyUsage = critical, DER:03020700
CNF

days_to() { echo $(( ( $(date -u -d "$1" +%s) - $(date -u +%s) ) / 86400 + 1 )); }

# Self-signed CAs: 256 bit (CryptoPro-A: parameter set and digest OID), 512 bit.
key gost2012_256 A ca256.key
ossl req $E -utf8 -new -x509 -key ca256.key -md_gost12_256 -set_serial 0x0A -days 3650 \
  -subj "/C=RU/O=Талвекс Тест/OU=PKI/CN=Talvex Test CA 256" -extensions ca -config ext.cnf -out ca256.pem
key gost2012_512 A ca512.key
ossl req $E -utf8 -new -x509 -key ca512.key -md_gost12_512 -set_serial 0x0B -days 3650 \
  -subj "/C=RU/O=Talvex Test/CN=Talvex Test CA 512" -extensions ca -config ext.cnf -out ca512.pem

# End entities. ee256: parameter set A of 2012 (one OID), a multi-valued RDN,
# Russian attributes and one attribute outside the name table; valid to 2051.
key gost2012_256 TCA ee256.key
ossl req $E -utf8 -new -key ee256.key -md_gost12_256 -config ext.cnf -multivalue-rdn \
  -subj "/C=RU/ST=77 Москва/L=Москва/street=ул. Тестовая, 1/O=ООО Альфа+OU=Отдел/CN=Альфа Тест/title=Инженер/emailAddress=alpha@example.ru/INN=007701234567/OGRN=1027700132195/SNILS=11223344595/OGRNIP=304500116000157/serialNumber=SN-42/description=extra value" \
  -out ee256.csr
ossl x509 $E -req -in ee256.csr -CA ca256.pem -CAkey ca256.key -md_gost12_256 -set_serial 0xC0FFEE11 \
  -days "$(days_to 2051-06-30)" -extfile ext.cnf -extensions ee256 -out ee256.pem
# ee512 shares the serial of ee256 but has another authority key id.
key gost2012_512 A ee512.key
ossl req $E -utf8 -new -key ee512.key -md_gost12_512 -config ext.cnf -subj "/C=RU/O=Talvex Test/CN=Beta 512" -out ee512.csr
ossl x509 $E -req -in ee512.csr -CA ca512.pem -CAkey ca512.key -md_gost12_512 -set_serial 0xC0FFEE11 \
  -days "$(days_to 2051-01-02)" -extfile ext.cnf -extensions ee512 -out ee512.pem

# A version 1 certificate with serial 0, and a few one-feature certificates.
ossl req $E -utf8 -new -key ee256.key -config ext.cnf -subj "/CN=Version One" -out v1.csr
ossl x509 $E -req -in v1.csr -signkey ee256.key -md_gost12_256 -set_serial 0 -days 30 -out v1.pem
one() { # name serial extension-section
  ossl req $E -utf8 -new -key ee256.key -config ext.cnf -subj "/CN=$1" -out "$1.csr"
  ossl x509 $E -req -in "$1.csr" -CA ca256.pem -CAkey ca256.key -md_gost12_256 -set_serial "$2" -days 30 \
    -extfile ext.cnf -extensions "$3" -out "$1.pem"
}
one r1 0x101 plain
one r2 0x102 plain
one r3 0x103 plain
one begin_inside 0x104 begin_inside
one ku_octet 0x105 ku_octet
one ku_nobits 0x106 ku_nobits

# CRLs of ca256: v1 (no extensions, one entry without reason) and v2 (CRL
# number, AKI, issuing distribution point, reasons, a hold entry, nextUpdate
# as GeneralizedTime). crl512: a CRL number above 32 bits.
CA256="-config ca.cnf -cert ca256.pem -keyfile ca256.key -md md_gost12_256"
ossl ca $E $CA256 -revoke ee256.pem
ossl ca $E $CA256 -gencrl -crldays 30 -out crl_v1.pem
ossl ca $E $CA256 -revoke r1.pem -crl_reason keyCompromise
ossl ca $E $CA256 -revoke r2.pem -crl_reason removeFromCRL
ossl ca $E $CA256 -revoke r3.pem -crl_reason superseded
# ee256's entry becomes a hold.
awk -F'\t' 'BEGIN{OFS="\t"} $4=="C0FFEE11"{$3=$3",certificateHold,holdInstructionReject"}1' db/index.txt > db/i && mv db/i db/index.txt
echo 05 > db/crlnumber
sed -i "s|^policy = policy_any|&\ncrl_extensions = crl_ext\ncrlnumber = \$dir/crlnumber|" ca.cnf
ossl ca $E $CA256 -gencrl -crl_nextupdate 20510101000000Z -out crl_v2.pem

mkdir db512 && : > db512/index.txt && echo 0123456789AB > db512/crlnumber
sed -e "s|$W/db|$W/db512|" -e 's|^crl_extensions = crl_ext|crl_extensions = crlnumber_only|' -e 's|md_gost12_256|md_gost12_512|' ca.cnf > ca512.cnf
ossl ca $E -config ca512.cnf -cert ca512.pem -keyfile ca512.key -md md_gost12_512 -revoke ee512.pem -crl_reason cessationOfOperation
ossl ca $E -config ca512.cnf -cert ca512.pem -keyfile ca512.key -md md_gost12_512 -gencrl -crldays 7 -out crl512.pem

for c in $CERTS $BAD; do ossl x509 -in $c.pem -outform DER -out "$OUT/$c.der"; done
for c in $CRLS; do ossl crl -in $c.pem -outform DER -out "$OUT/$c.der"; done
cp ee256.pem "$OUT/ee256.pem"
cp crl_v2.pem "$OUT/crl_v2.pem"

fi

# What openssl shows, for the table test.
python3 - "$OUT" $CERTS -- $CRLS <<'PY'
import calendar, re, subprocess, sys, time
out = sys.argv[1]
args = sys.argv[2:]
sep = args.index('--')
certs, crls = args[:sep], args[sep + 1:]

def run(*cmd):
    return subprocess.run(['openssl', *cmd], capture_output=True, text=True, check=True).stdout

NAMES = {'2.5.4.3': 'CN', '2.5.4.5': 'SN', '2.5.4.6': 'C', '2.5.4.7': 'L', '2.5.4.8': 'stateOrProvinceName',
         '2.5.4.9': 'streetAdress', '2.5.4.10': 'O', '2.5.4.11': 'OU', '2.5.4.12': 'tite',
         '1.2.840.113549.1.9.1': 'Email', '1.2.643.100.1': 'ОГРН', '1.2.643.100.3': 'СНИЛС',
         '1.2.643.3.131.1.1': 'ИНН', '1.2.643.100.5': 'ОГРНИП'}

def dn(text):
    # "-nameopt oid,sep_semi_plus_space,utf8,-esc_msb": "a=v; b=v + c=v" in encoded order.
    text = text.split('=', 1)[1].strip()
    if not text:
        return ''
    parts = re.split(r'; | \+ ', text)
    res = ''
    for p in parts:
        k, v = p.split('=', 1)
        res += NAMES.get(k, k) + '=' + v + ';'
    return res

def oid_text(b):
    arcs, v = [], 0
    for x in b:
        v = (v << 7) | (x & 0x7f)
        if not x & 0x80:
            arcs.append(v)
            v = 0
    first = min(arcs[0] // 40, 2)
    return '.'.join(str(a) for a in [first, arcs[0] - 40 * first] + arcs[1:])

def parse(der_path):
    lines = run('asn1parse', '-inform', 'DER', '-in', der_path, '-i')
    items = []
    for line in lines.splitlines():
        m = re.match(r'\s*(\d+):d=(\d+)\s+hl=\s*(\d+) l=\s*(\d+) (prim|cons):\s*(\S+(?: \S+)*?)\s*(:.*)?$', line)
        if m:
            items.append(dict(off=int(m[1]), d=int(m[2]), hl=int(m[3]), l=int(m[4]), type=m[6].strip(), val=(m[7] or '')[1:]))
    return items

def seconds(line):
    # "notAfter=Jun 30 17:37:51 2051 GMT" as seconds since 1970
    text = line.strip().split('=', 1)[1]
    return str(calendar.timegm(time.strptime(text, '%b %d %H:%M:%S %Y GMT')))

def content(der, it):
    return der[it['off'] + it['hl']: it['off'] + it['hl'] + it['l']]

def hexs(b):
    return b.hex()

def colon_hex(t):
    return t.replace(':', '').strip().lower()

KU = {'Digital Signature': 'DIGITAL_SIGNATURE', 'Non Repudiation': 'CONTENT_COMMITMENT',
      'Key Encipherment': 'KEY_ENCIPHERMENT', 'Data Encipherment': 'DATA_ENCIPHERMENT',
      'Key Agreement': 'KEY_AGREEMENT', 'Certificate Sign': 'KEY_CERT_SIGN', 'CRL Sign': 'CRL_SIGN',
      'Encipher Only': 'ENCIPHER_ONLY', 'Decipher Only': 'DECIPHER_ONLY'}
EKU = {'TLS Web Client Authentication': '1.3.6.1.5.5.7.3.2', 'E-mail Protection': '1.3.6.1.5.5.7.3.4'}
REASON = {'Key Compromise': 'KEY_COMPROMISE', 'Certificate Hold': 'CERTIFICATE_HOLD',
          'Remove From CRL': 'REMOVE_FROM_CRL', 'Superseded': 'SUPERSEDED',
          'Cessation Of Operation': 'CESSATION_OF_OPERATION'}
NAMEOPT = ['-nameopt', 'oid,sep_semi_plus_space,utf8,-esc_msb']

def ext_body(path, name):
    text = run('x509', '-engine', 'gost', '-inform', 'DER', '-in', path, '-noout', '-ext', name) if name else ''
    body = [l.strip() for l in text.splitlines()[1:] if l.strip()]
    return body

blocks = []
for c in certs:
    path = f'{out}/{c}.der'
    der = open(path, 'rb').read()
    items = parse(path)
    b = {'name': c, 'kind': 'certificate'}
    serial = run('x509', '-inform', 'DER', '-in', path, '-noout', '-serial').strip().split('=')[1]
    b['serial'] = '' if set(serial) == {'0'} else serial.lower().lstrip('0').rjust(2 * ((len(serial.lstrip('0')) + 1) // 2), '0')
    b['issuer'] = dn(run('x509', '-inform', 'DER', '-in', path, '-noout', '-issuer', *NAMEOPT))
    b['subject'] = dn(run('x509', '-inform', 'DER', '-in', path, '-noout', '-subject', *NAMEOPT))
    text = run('x509', '-engine', 'gost', '-inform', 'DER', '-in', path, '-noout', '-text')
    b['version'] = re.search(r'Version: \d+ \(0x(\d+)\)', text)[1]
    tbs = items[1]
    b['tbs'] = hexs(der[tbs['off']: tbs['off'] + tbs['hl'] + tbs['l']])
    sig = items[-1]
    b['signature'] = hexs(content(der, sig)[1:])
    b['signature_algorithm'] = oid_text(content(der, items[-3] if items[-2]['type'] == 'NULL' else items[-2]))
    times = [i for i in items if i['type'] in ('UTCTIME', 'GENERALIZEDTIME')]
    b['not_before'], b['not_after'] = times[0]['val'], times[1]['val']
    for key, option in (('not_before_seconds', '-startdate'), ('not_after_seconds', '-enddate')):
        b[key] = seconds(run('x509', '-inform', 'DER', '-in', path, '-noout', option))
    # SubjectPublicKeyInfo: the depth-2 SEQUENCE after the subject.
    d2 = [i for i in items if i['d'] == 2]
    spki = d2[6] if d2[0]['type'] == 'cont [ 0 ]' else d2[5]
    inside = [i for i in items if spki['off'] < i['off'] < spki['off'] + spki['hl'] + spki['l']]
    oids = [oid_text(content(der, i)) for i in inside if i['type'] == 'OBJECT']
    b['public_key_algorithm'] = oids[0]
    b['public_key_parameters'] = ','.join(oids[1:])
    b['digest_param_set'] = oids[2] if len(oids) == 3 else ''
    params = [i for i in inside if i['d'] == spki['d'] + 2 and i['type'] == 'SEQUENCE']
    b['public_key_parameter_bytes'] = hexs(der[params[0]['off']: params[0]['off'] + params[0]['hl'] + params[0]['l']]) if params else ''
    bits = [i for i in inside if i['type'] == 'BIT STRING'][0]
    b['public_key_bits'] = hexs(content(der, bits)[1:])
    ku = ext_body(path, 'keyUsage')
    b['key_usage'] = ','.join(KU[x.strip()] for x in ku[0].split(',')) if ku else 'NO_CONSTRAINTS'
    eku = ext_body(path, 'extendedKeyUsage')
    b['extended_key_usage'] = ','.join(EKU.get(x.strip(), x.strip()) for x in eku[0].split(',')) if eku else ''
    aki = ext_body(path, 'authorityKeyIdentifier')
    b['authority_key_id'] = colon_hex(aki[0].replace('keyid:', '')) if aki else ''
    ski = ext_body(path, 'subjectKeyIdentifier')
    b['subject_key_id'] = colon_hex(ski[0]) if ski else ''
    def alt(name):
        body = ext_body(path, name)
        if not body:
            return ''
        conv = {'email': 'RFC822', 'DNS': 'DNS', 'URI': 'URI', 'IP Address': 'IP'}
        entries = [e.split(':', 1) for e in body[0].split(', ')]
        entries = [(conv[k], v) for k, v in entries]
        entries.sort(key=lambda e: e[0])  # stable: one type keeps the certificate's order
        return ';'.join(f'{k}={v}' for k, v in entries)
    b['subject_alt_name'] = alt('subjectAltName')
    b['issuer_alt_name'] = alt('issuerAltName')
    b['crl_distribution_points'] = ','.join(l[4:] for l in ext_body(path, 'crlDistributionPoints') if l.startswith('URI:'))
    aia = ext_body(path, 'authorityInfoAccess')
    ocsp = [l.split('URI:', 1)[1] for l in aia if l.startswith('OCSP')]
    cai = [l.split('URI:', 1)[1] for l in aia if l.startswith('CA Issuers')]
    b['authority_info_access'] = ','.join(['ocsp_responder=' + o for o in ocsp] + cai)
    blocks.append(b)

for c in crls:
    path = f'{out}/{c}.der'
    der = open(path, 'rb').read()
    items = parse(path)
    b = {'name': c, 'kind': 'crl'}
    b['issuer'] = dn(run('crl', '-inform', 'DER', '-in', path, '-noout', '-issuer', *NAMEOPT))
    text = run('crl', '-inform', 'DER', '-in', path, '-noout', '-text')
    b['version'] = re.search(r'Version \d+ \(0x(\d+)\)', text)[1]
    num = run('crl', '-inform', 'DER', '-in', path, '-noout', '-crlnumber').strip().split('=')[1]
    b['crl_number'] = str(int(num, 16)) if num != '<NONE>' else '0'
    tbs = items[1]
    b['tbs'] = hexs(der[tbs['off']: tbs['off'] + tbs['hl'] + tbs['l']])
    b['signature'] = hexs(content(der, items[-1])[1:])
    b['signature_algorithm'] = oid_text(content(der, items[-3] if items[-2]['type'] == 'NULL' else items[-2]))
    d2 = [i for i in items if i['d'] == 2]
    times = [i for i in d2 if i['type'] in ('UTCTIME', 'GENERALIZEDTIME')]
    b['this_update'] = times[0]['val']
    b['next_update'] = times[1]['val'] if len(times) > 1 else ''
    b['this_update_seconds'] = seconds(run('crl', '-inform', 'DER', '-in', path, '-noout', '-lastupdate'))
    b['next_update_seconds'] = seconds(run('crl', '-inform', 'DER', '-in', path, '-noout', '-nextupdate')) if b['next_update'] else ''
    m = re.search(r'Authority Key Identifier:\s*\n\s*(?:keyid:)?([0-9A-F:]+)', text)
    b['authority_key_id'] = colon_hex(m[1]) if m else ''
    m = re.search(r'Issuing Distribution Point:.*\n\s*Full Name:\s*\n\s*URI:(\S+)', text)
    b['issuing_distribution_point'] = f'URI: {m[1]} ' if m else ''
    entries = []
    for e in re.split(r'\n\s*Serial Number: ', text.split('Revoked Certificates:')[1])[1:] if 'Revoked Certificates:' in text and 'No Revoked' not in text else []:
        serial = e.split('\n')[0].strip().lower()
        rm = re.search(r'CRL Reason Code:\s*\n\s*(.+)', e)
        entries.append([serial, REASON[rm[1].strip()] if rm else 'UNSPECIFIED'])
    # Revocation dates: the depth-4 times inside revokedCertificates.
    rtimes = [i['val'] for i in items if i['d'] == 4 and i['type'] in ('UTCTIME', 'GENERALIZEDTIME')]
    b['revoked'] = ';'.join(f'{s}/{t}/{r}' for (s, r), t in zip(entries, rtimes))
    blocks.append(b)

with open(f'{out}/expected.txt', 'w') as f:
    f.write('# Made by make_fixtures.sh from what openssl shows for every fixture.\n')
    f.write('# Lists are joined by ","; alternative names and revoked entries by ";".\n\n')
    for b in blocks:
        f.write(f"# {b['name']}\n")
        for k, v in b.items():
            f.write(f'{k} = {v}\n')
        f.write('\n')
PY
echo "fixtures written to $OUT"
