#!/usr/bin/env bash
# docs/errors.md lists every code that the sources answer with: the codes
# of the service's exceptions and error replies, the engine's statuses and
# every HTTP error status that a reply is built with.
#   errors_codes_test.sh SOURCE
set -euo pipefail
source=$1
document=$source/docs/errors.md
cd "$source"
sources=(modules src include)

# The first column of every table row of the document: a code, or a range
# "first-last" of codes.
listed=$(sed -n 's/^| *\([0-9][0-9-]*\) *|.*/\1/p' "$document")
isListed() {  # code
  local entry
  for entry in $listed; do
    if [ "${entry%-*}" != "$entry" ]; then
      if [ "$1" -ge "${entry%-*}" ] && [ "$1" -le "${entry#*-}" ]; then return 0; fi
    elif [ "$1" -eq "$entry" ]; then
      return 0
    fi
  done
  return 1
}

codes=$(mktemp)
trap 'rm -f "$codes"' EXIT
{
  # Exceptions and error replies: Base(<code>, ...), errorCode = <code>,
  # ErrorResponse(<code>, ...).
  grep -rhoE --include='*.cpp' --include='*.h' '\bBase\([0-9]+,' "${sources[@]}" | grep -oE '[0-9]+' || true
  grep -rhoE --include='*.cpp' --include='*.h' '\berrorCode = [0-9]+' "${sources[@]}" | grep -oE '[0-9]+' || true
  grep -rhoE --include='*.cpp' --include='*.h' '\bErrorResponse\([0-9]+,' "${sources[@]}" | grep -oE '[0-9]+' || true
  # The engine's statuses, success left out.
  sed -n 's/^#define GK_[A-Z0-9_]* *\([0-9]*\)u$/\1/p' modules/common/gostkern/include/gostkern.h | grep -vx 65535 || true
  # HTTP error statuses of replies: statusResponse(<status>), the edge's
  # refusals and plain replies, a resource's default reply.
  grep -rhoE --include='*.cpp' --include='*.h' \
    '\b(statusResponse\(|refuse\(|queuePlain\(connection, |string_response>\("", )[0-9]{3}\b' "${sources[@]}" |
    grep -oE '[0-9]{3}$' | awk '$1 >= 400' || true
} | sort -un > "$codes"

missing=()
count=0
while read -r code; do
  count=$((count + 1))
  if ! isListed "$code"; then missing+=("$code"); fi
done < "$codes"
if [ "$count" -lt 30 ]; then
  echo "FAILED: only $count codes found in the sources: the patterns no longer fit them"
  exit 1
fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "FAILED: docs/errors.md has no row for the code(s) ${missing[*]} that the sources answer with"
  exit 1
fi
echo "ok: docs/errors.md lists all $count codes that the sources answer with"
