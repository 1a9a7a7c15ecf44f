#!/usr/bin/env bash
# Every text of the GUI and the tray has its English entry: lupdate reads the
# sources into a copy of each catalogue, and it must leave no entry
# unfinished.
#   translations_test.sh SOURCE
set -euo pipefail
source=$1
lupdate=$(command -v lupdate || true)
if [ -z "$lupdate" ]; then
  echo "skipped: lupdate is not installed"
  exit 77
fi
work=$(mktemp -d /tmp/talvex-translations-XXXXXX)
trap 'rm -rf "$work"' EXIT

failures=0
check() {  # sources folder, catalogue
  local copy=$work/$(basename "$2")
  cp "$2" "$copy"
  "$lupdate" -silent -no-obsolete "$1" -ts "$copy"
  # An unfinished entry: its source line comes right before the empty translation.
  local missing
  missing=$(grep -B1 '<translation type="unfinished"' "$copy" | sed -n 's:^ *<source>\(.*\)</source>$:\1:p' || true)
  if [ -n "$missing" ]; then
    echo "FAILED: texts without an English entry in $2:"
    echo "$missing"
    failures=$((failures + 1))
  else
    echo "ok: $2"
  fi
}

check "$source/admin/src" "$source/admin/translations/TalvexControl_en.ts"
check "$source/tray" "$source/tray/translation_en.ts"

[ "$failures" -eq 0 ]
