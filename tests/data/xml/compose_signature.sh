#!/bin/sh
# compose_signature.sh KEY.pem CERT.der ELEMENT.xml OUT.xml
# Signs one element the way a peer does, with xmllint and openssl only: the
# element has no namespaces and no whitespace-only text, so the SMEV
# transform of its exclusive canonical text is that text itself. The
# document holds the element and the signature beside it, indented; the
# certificate's base64 is wrapped as base64(1) wraps it.
set -e
key=$1 cert=$2 element=$3 out=$4
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
ds='http://www.w3.org/2000/09/xmldsig#'
c14n='http://www.w3.org/2001/10/xml-exc-c14n#'
smev='urn://smev-gov-ru/xmldsig/transform'
alg='urn:ietf:params:xml:ns:cpxmlsec:algorithms'
gost="openssl dgst -engine gost -md_gost12_256"

xmllint --exc-c14n "$element" > "$tmp/element.c14n"
digest=$($gost -binary "$tmp/element.c14n" 2>/dev/null | base64 -w0)
id=$(xmllint --xpath 'string(/*/@id)' "$element")
inner="<ds:CanonicalizationMethod Algorithm=\"$c14n\"/><ds:SignatureMethod Algorithm=\"$alg:gostr34102012-gostr34112012-256\"/><ds:Reference URI=\"#$id\"><ds:Transforms><ds:Transform Algorithm=\"$c14n\"/><ds:Transform Algorithm=\"$smev\"/></ds:Transforms><ds:DigestMethod Algorithm=\"$alg:gostr34112012-256\"/><ds:DigestValue>$digest</ds:DigestValue></ds:Reference>"
printf '<ds:SignedInfo xmlns:ds="%s">%s</ds:SignedInfo>' "$ds" "$inner" > "$tmp/si.xml"
xmllint --exc-c14n "$tmp/si.xml" > "$tmp/si.c14n"
value=$($gost -sign "$key" -binary "$tmp/si.c14n" 2>/dev/null | base64 -w0)
{
    printf '<doc>\n  '
    cat "$element"
    printf '\n  <ds:Signature xmlns:ds="%s">\n    <ds:SignedInfo>%s</ds:SignedInfo>\n' "$ds" "$inner"
    printf '    <ds:SignatureValue>%s</ds:SignatureValue>\n' "$value"
    printf '    <ds:KeyInfo>\n      <ds:X509Data>\n        <ds:X509Certificate>\n'
    base64 "$cert"
    printf '        </ds:X509Certificate>\n      </ds:X509Data>\n    </ds:KeyInfo>\n  </ds:Signature>\n</doc>\n'
} > "$out"
