#!/bin/sh
# Usage: check_soname.sh FAKE REAL
# Fails unless both libraries carry the same SONAME.
soname() { objdump -p "$1" | awk '$1 == "SONAME" {print $2}'; }
fake=$(soname "$1")
real=$(soname "$2")
if [ -z "$fake" ] || [ "$fake" != "$real" ]; then
  echo "soname of $1 is '$fake', the real library's is '$real'"
  exit 1
fi
echo "$1: soname $fake"
