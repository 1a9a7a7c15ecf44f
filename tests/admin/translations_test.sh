#!/usr/bin/env bash
# Every text of the GUI and the tray has its English entry: lupdate reads the
# sources into a copy of each catalogue, and every entry it leaves unfinished
# must be one of those that stay Russian on purpose.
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
check() {  # sources folder, catalogue, texts that stay Russian (one a line)
  local copy=$work/$(basename "$2")
  cp "$2" "$copy"
  "$lupdate" -silent -no-obsolete "$1" -ts "$copy"
  # An unfinished entry: its source line comes right before the empty translation.
  local missing
  missing=$(grep -B1 '<translation type="unfinished"' "$copy" | sed -n 's:^ *<source>\(.*\)</source>$:\1:p' \
    | grep -vxF -f <(printf '%s\n' "$3") || true)
  if [ -n "$missing" ]; then
    echo "FAILED: texts without an English entry in $2:"
    echo "$missing"
    failures=$((failures + 1))
  else
    echo "ok: $2"
  fi
}

# The revocation list page keeps these as the Russian catalogue has them.
check "$source/admin/src" "$source/admin/translations/TalvexControl_en.ts" "Импортировать список
Экспортировать список
Не удалось экспортировать
Список отзыва сертификатов "
check "$source/tray" "$source/tray/translation_en.ts" ""

[ "$failures" -eq 0 ]
