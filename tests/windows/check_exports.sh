#!/bin/sh
# Usage: check_exports.sh LIBRARY ALLOWED-PATTERN
# Fails when the library exports a defined symbol the pattern does not match.
lib=$1
allowed=$2
extra=$(nm -D --defined-only "$lib" | awk '{print $3}' |
  grep -Ev '^(__bss_start|_edata|_end|_init|_fini)$' | grep -Ev "$allowed")
if [ -n "$extra" ]; then
  echo "unexpected exports in $lib:"
  echo "$extra"
  exit 1
fi
echo "$lib: exports as expected"
