#!/bin/sh
# A self-signed GOST R 34.10-2012 256 certificate whose subject holds
# markup, made with openssl and its GOST engine (libengine-gost-openssl).
set -e
cd "$(dirname "$0")"
tmp=$(mktemp -d)
openssl genpkey -engine gost -algorithm gost2012_256 -pkeyopt paramset:A -out "$tmp/key.pem" 2>/dev/null
openssl req -engine gost -new -x509 -key "$tmp/key.pem" -days 3650 -set_serial 0x010a \
  -subj "/C=RU/O=<i>Org<\\/i>/CN=<b>Bold<\\/b> & Co" -outform DER -out html_subject.der 2>/dev/null
rm -rf "$tmp"
