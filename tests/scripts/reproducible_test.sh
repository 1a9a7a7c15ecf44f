#!/usr/bin/env bash
# One commit, one program for every account: this checkout's commit (with
# its uncommitted changes and new files) checked out twice, at paths of
# different lengths, with different file times, each built by scripts/build
# (the configuration and targets of scripts/start) and installed as
# scripts/install installs it (cmake --install --strip), gives the same bytes
# of every installed program and library; the banner holds the commit's date
# and time. Both builds compile every object themselves (no compiler cache,
# which would hand the second build the first one's objects).
# On a difference the two trees are kept, and the test shows which ELF
# sections of the unstripped build outputs differ, with a readable diff of
# the first, and which object files differ.
#   reproducible_test.sh SOURCE
#   TALVEX_TEST_BUILD_JOBS  parallel jobs of each build (default 2)
set -euo pipefail
source=$1
jobs=${TALVEX_TEST_BUILD_JOBS:-2}
# Root reads a checkout of another account too.
export GIT_CONFIG_COUNT=1 GIT_CONFIG_KEY_0=safe.directory GIT_CONFIG_VALUE_0='*'
if ! git -C "$source" rev-parse --verify -q HEAD > /dev/null 2>&1; then
  echo "skipped: $source is not a git checkout"
  exit 77
fi
work=$(mktemp -d /tmp/talvex-reproducible-XXXXXX)
keep=false
trap '$keep || rm -rf "$work"' EXIT
commit=$(git -C "$source" rev-parse HEAD)
git -C "$source" diff --binary HEAD > "$work/changes.diff"
git -C "$source" ls-files -z --others --exclude-standard > "$work/new-files"

checkout() {  # folder: the commit and the changes there
  mkdir -p "$1"
  git -C "$1" init -q
  git -C "$1" fetch -q "$source" HEAD
  git -C "$1" checkout -q --detach "$commit"
  if [ -s "$work/changes.diff" ]; then git -C "$1" apply --whitespace=nowarn "$work/changes.diff"; fi
  if [ -s "$work/new-files" ]; then (cd "$source" && tar --null -T "$work/new-files" -cf -) | tar -C "$1" -xf -; fi
}
one=$work/a/src
other=$work/a-much-longer-checkout-path/src
checkout "$one"
checkout "$other"
# Another checkout time: every file of the second copy a day older.
find "$other" -path "$other/.git" -prune -o -type f -exec touch -d '@1000000000' {} +

prefix=/opt/talvex
build() {  # source: built in its build/ folder, installed into ../installed
  local from=$1
  env -u CCACHE_BASEDIR CCACHE_DISABLE=1 TALVEX_JOBS="$jobs" "$from/scripts/build" "$from/build" \
    > "$from.build.log" 2>&1 || { tail -n 40 "$from.build.log"; echo "FAILED: build $from"; exit 1; }
  DESTDIR=$from/../installed cmake --install "$from/build" --prefix "$prefix" --strip > "$from.install.log" 2>&1 ||
    { cat "$from.install.log"; echo "FAILED: install $from"; exit 1; }
}
build "$one"
build "$other"

failures=0
check() {  # name, command...
  local name=$1; shift
  if "$@"; then
    echo "ok: $name"
  else
    echo "FAILED: $name"
    failures=$((failures + 1))
  fi
}

# The sections of two ELF files that differ, and a readable diff of the
# first of them (at most 40 lines).
sectionsOf() { readelf -SW "$1" | sed -n 's/^ *\[ *[0-9]*\] \([^ ]*\) .*/\1/p' | grep -v '^NULL$' || true; }
sectionBytes() {  # file, section: its bytes in the file
  local type offset size
  read -r _ type _ offset size _ < <(readelf -SW "$1" | grep -F " $2 " | sed 's/^ *\[ *[0-9]*\]//' | head -n 1)
  if [ "$type" != NOBITS ]; then tail -c +$((16#$offset + 1)) "$1" | head -c $((16#$size)); fi
}
readable() {  # section, file: its contents as text
  case "$1" in
    .symtab|.dynsym) nm --defined-only "$2" 2>&1 ;;
    .debug_info|.debug_line|.debug_str|.debug_rnglists|.debug_loclists|.debug_abbrev|.debug_aranges)
      readelf -W --debug-dump="${1#.debug_}" "$2" 2>&1 | sed -e 's/^ *<[0-9a-f]*>//' ;;
    *) objdump -s -j "$1" "$2" 2>&1 | tail -n +4 ;;
  esac
}
explainElf() {  # file, other file
  local differing=() section
  if [ "$(sectionsOf "$1")" != "$(sectionsOf "$2")" ]; then
    echo "    the section tables differ:"
    diff <(readelf -SW "$1") <(readelf -SW "$2") | head -n 20 | sed 's/^/      /'
  fi
  for section in $(sectionsOf "$1"); do
    if ! cmp -s <(sectionBytes "$1" "$section") <(sectionBytes "$2" "$section"); then
      differing+=("$section")
    fi
  done
  echo "    sections that differ: ${differing[*]:-none}"
  if [ ${#differing[@]} -gt 0 ]; then
    for section in "${differing[@]}"; do
      case "$section" in .note.gnu.build-id) continue ;; esac
      echo "    $section, first lines of the diff:"
      diff <(readable "$section" "$1") <(readable "$section" "$2") | head -n 40 | sed 's/^/      /'
      break
    done
  fi
}
explain() {  # installed file (relative to the prefix)
  local file=$1 name built
  echo "  $file: $(cmp -l "$work/a/installed$prefix/$file" "$work/a-much-longer-checkout-path/installed$prefix/$file" 2>/dev/null | wc -l) bytes differ; the first:"
  cmp -l "$work/a/installed$prefix/$file" "$work/a-much-longer-checkout-path/installed$prefix/$file" 2>&1 | head -n 5 | sed 's/^/    /'
  name=$(basename "$file")
  built=$(cd "$one/build" && find . -name "$name" -type f -not -path '*/CMakeFiles/*' | head -n 1)
  if [ -n "$built" ]; then
    echo "    the build's unstripped $built:"
    explainElf "$one/build/$built" "$other/build/$built"
  fi
}
explainObjects() {  # the object files and archives of the two builds that differ
  local differing=0 object
  while read -r object; do
    if ! cmp -s "$one/build/$object" "$other/build/$object"; then
      differing=$((differing + 1))
      if [ "$differing" -le 10 ]; then
        echo "  $object differs"
        if [ "$differing" -le 2 ] && [ "${object%.o}" != "$object" ]; then explainElf "$one/build/$object" "$other/build/$object"; fi
      fi
    fi
  done < <(cd "$one/build" && find . \( -name '*.o' -o -name '*.a' \) -type f | sort)
  echo "  $differing object file(s) and archive(s) differ"
}

# Every installed file: the programs and the libraries they load, the
# same names in both installations and the same bytes.
installed=$(cd "$work/a/installed$prefix" && find . -type f | sed 's|^\./||' | sort)
check "both installations hold the same files" \
  test "$installed" = "$(cd "$work/a-much-longer-checkout-path/installed$prefix" && find . -type f | sed 's|^\./||' | sort)"
for program in Talvex TalvexControl TalvexTray filehash; do
  check "bin/$program is installed" test -x "$work/a/installed$prefix/bin/$program"
done
for library in gostkern password clickseed signpreview; do
  check "lib/lib$library.so is installed" test -e "$work/a/installed$prefix/lib/lib$library.so"
done
differing=()
while read -r file; do
  check "$file: the same bytes" \
    cmp -s "$work/a/installed$prefix/$file" "$work/a-much-longer-checkout-path/installed$prefix/$file"
  if ! cmp -s "$work/a/installed$prefix/$file" "$work/a-much-longer-checkout-path/installed$prefix/$file"; then
    differing+=("$file")
  fi
  check "$file names no checkout or build folder" \
    bash -c '! grep -aqE "$1|$2" "$3"' _ "$work/a/" "$work/a-much" "$work/a/installed$prefix/$file"
done <<< "$installed"
when=$(git -C "$source" log -1 --format=%ct "$commit")
for part in "$(date -u -d "@$when" +%d.%m.%Y)" "$(date -u -d "@$when" +%H:%M:%S)"; do
  check "the banner holds the commit's time: $part" grep -aqF "$part" "$work/a/installed$prefix/bin/Talvex"
done

echo "sha256 of the installed files:"
(cd "$work/a/installed$prefix" && find . -type f | sed 's|^\./||' | sort | xargs sha256sum)

if [ "$failures" -ne 0 ]; then
  if [ ${#differing[@]} -gt 0 ]; then
    echo "What differs:"
    for file in "${differing[@]}"; do explain "$file"; done
    explainObjects
  fi
  keep=true
  echo "Both trees are kept in $work (build logs beside them); remove it with rm -rf."
  echo "$failures check(s) failed"
  exit 1
fi
