#!/usr/bin/env bash
# Fails when libgostkern.so exports a symbol that the public header does not
# declare with GOSTKERN_API, or when a declared function is missing.
set -euo pipefail
lib=$1
header=$2
declared=$(grep -v '^#define' "$header" | tr '\n' ' ' | grep -oE 'GOSTKERN_API[^;(]*\(' | sed -E 's/.*[^A-Za-z0-9_]([A-Za-z_][A-Za-z0-9_]*)[[:space:]]*\($/\1/' | sort -u)
exported=$(nm -D --defined-only "$lib" | awk '$2 ~ /^[TWDBRVui]$/ {print $3}' | sed 's/@.*//' | sort -u)
extra=$(comm -13 <(echo "$declared") <(echo "$exported"))
missing=$(comm -23 <(echo "$declared") <(echo "$exported"))
status=0
if [ -n "$extra" ]; then
  echo "exported but not declared in the public header:"; echo "$extra"; status=1
fi
if [ -n "$missing" ]; then
  echo "declared but not exported:"; echo "$missing"; status=1
fi
[ $status -eq 0 ] && echo "$(echo "$declared" | wc -l) exports, all declared"
exit $status
