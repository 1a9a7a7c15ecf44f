#!/usr/bin/env bash
# One commit, one program for every account: this checkout's commit (with
# its uncommitted changes and new files) built in another checkout, at a path
# of another length, with other file times, by scripts/build (the
# configuration and targets of scripts/start) and installed as
# scripts/install installs it (cmake --install --strip), gives the same bytes
# of every installed program and library as the build of the checkout
# itself; the banner holds the commit's date and time. The other checkout
# compiles every object itself (no compiler cache, which would hand it the
# objects of the first build).
# The first build is BUILD, the build folder ctest runs in, when scripts/build
# configured it (RelWithDebInfo, no sanitizers, no fuzzing, of this
# checkout) and it installs a build of this commit; else a first checkout is
# made and built too. BUILD is taken as built from the checkout as it is.
# On a difference both installations and the other checkout are kept, and the
# test shows which ELF sections of the unstripped build outputs differ, with a
# readable diff of the first, and which object files differ.
#   reproducible_test.sh SOURCE [BUILD]
#   TALVEX_TEST_BUILD_JOBS  parallel jobs of each build (default 2)
set -euo pipefail
source=$(cd "$1" && pwd -P)
given=${2:-}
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

# Why BUILD cannot be the first build, or nothing.
unlike() {  # build folder
  local cache=$1/CMakeCache.txt value
  if [ ! -f "$cache" ]; then echo "it has no CMakeCache.txt"; return; fi
  entry() { sed -n "s/^$1:[A-Z]*=//p" "$cache" | head -n 1; }
  value=$(entry CMAKE_HOME_DIRECTORY)
  if [ -z "$value" ] || [ "$(cd "$value" 2> /dev/null && pwd -P)" != "$source" ]; then
    echo "it is a build of $value, not of $source"; return
  fi
  value=$(entry CMAKE_BUILD_TYPE)
  if [ "$value" != RelWithDebInfo ]; then echo "its CMAKE_BUILD_TYPE is '$value', not RelWithDebInfo"; return; fi
  value=$(entry TALVEX_SANITIZE)
  if [ -n "$value" ]; then echo "it is instrumented (TALVEX_SANITIZE=$value)"; return; fi
  value=$(entry TALVEX_FUZZ)
  if [ "$value" = ON ]; then echo "it is a fuzzing build"; return; fi
}

prefix=/opt/talvex
one=$work/a/src
oneBuild=$one/build
if [ -n "$given" ]; then
  given=$(cd "$given" && pwd -P)
  reason=$(unlike "$given")
  if [ -z "$reason" ]; then
    if DESTDIR=$work/a/installed cmake --install "$given" --prefix "$prefix" --strip > "$work/a.install.log" 2>&1; then
      # The build stays its owner's: this install writes its manifest there.
      if [ "$(id -u)" -eq 0 ]; then chown --reference="$given" "$given/install_manifest.txt" || true; fi
      # A build of an earlier commit (built before a commit, a pull) would
      # differ by its version text alone.
      if grep -aqF -- "-g${commit:0:8}" "$work/a/installed$prefix/bin/Talvex"; then
        one=$source
        oneBuild=$given
      else
        reason="its Talvex is a build of another commit than ${commit:0:8}: build it first"
        rm -rf "$work/a/installed"
      fi
    else
      reason="it does not install: $(tail -n 3 "$work/a.install.log" | tr '\n' ' ')"
      rm -rf "$work/a/installed"
    fi
  fi
  if [ -n "$reason" ]; then echo "The build folder $given is not the first build ($reason): two checkouts are built."; fi
fi
# The other checkout's path is of another length than the first's.
other=$work/a-much-longer-checkout-path/src
if [ ${#other} -eq ${#one} ]; then other=$work/a-much-longer-checkout-path-x/src; fi
if [ "$one" = "$work/a/src" ]; then checkout "$one"; fi
checkout "$other"
# Another checkout time: every file of the other copy a day older.
find "$other" -path "$other/.git" -prune -o -type f -exec touch -d '@1000000000' {} +
prefix=/opt/talvex
build() {  # source: built in its build/ folder, installed into ../installed
  local from=$1
  env -u CCACHE_BASEDIR CCACHE_DISABLE=1 TALVEX_JOBS="$jobs" "$from/scripts/build" "$from/build" \
    > "$from.build.log" 2>&1 || { tail -n 40 "$from.build.log"; echo "FAILED: build $from"; exit 1; }
  DESTDIR=$(dirname "$from")/installed cmake --install "$from/build" --prefix "$prefix" --strip > "$from.install.log" 2>&1 ||
    { cat "$from.install.log"; echo "FAILED: install $from"; exit 1; }
}
if [ "$oneBuild" = "$work/a/src/build" ]; then build "$one"; fi
build "$other"
oneInstalled=$work/a/installed$prefix
otherInstalled=$(dirname "$other")/installed$prefix
if [ "$one" = "$source" ]; then
  echo "Compared: the installation of $oneBuild (this checkout's build) and of the other checkout $other."
fi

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
  echo "  $file: $(cmp -l "$oneInstalled/$file" "$otherInstalled/$file" 2>/dev/null | wc -l) bytes differ; the first:"
  cmp -l "$oneInstalled/$file" "$otherInstalled/$file" 2>&1 | head -n 5 | sed 's/^/    /'
  name=$(basename "$file")
  built=$(cd "$other/build" && find . -name "$name" -type f -not -path '*/CMakeFiles/*' | head -n 1)
  if [ -n "$built" ] && [ -f "$oneBuild/$built" ]; then
    echo "    the build's unstripped $built:"
    explainElf "$oneBuild/$built" "$other/build/$built"
  fi
}
explainObjects() {  # the object files and archives of the other build that differ from the first's
  local differing=0 object
  while read -r object; do
    if [ -f "$oneBuild/$object" ] && ! cmp -s "$oneBuild/$object" "$other/build/$object"; then
      differing=$((differing + 1))
      if [ "$differing" -le 10 ]; then
        echo "  $object differs"
        if [ "$differing" -le 2 ] && [ "${object%.o}" != "$object" ]; then explainElf "$oneBuild/$object" "$other/build/$object"; fi
      fi
    fi
  done < <(cd "$other/build" && find . \( -name '*.o' -o -name '*.a' \) -type f | sort)
  echo "  $differing object file(s) and archive(s) differ"
}

# Every installed file: the programs and the libraries they load, the
# same names in both installations and the same bytes.
installed=$(cd "$oneInstalled" && find . -type f | sed 's|^\./||' | sort)
check "both installations hold the same files" \
  test "$installed" = "$(cd "$otherInstalled" && find . -type f | sed 's|^\./||' | sort)"
for program in Talvex TalvexControl TalvexTray filehash; do
  check "bin/$program is installed" test -x "$oneInstalled/bin/$program"
done
for library in gostkern password clickseed signpreview; do
  check "lib/lib$library.so is installed" test -e "$oneInstalled/lib/lib$library.so"
done
# The folders that no installed file may name: both checkouts and builds.
folders=("$work/" "$one/" "$oneBuild/")
differing=()
while read -r file; do
  check "$file: the same bytes" cmp -s "$oneInstalled/$file" "$otherInstalled/$file"
  if ! cmp -s "$oneInstalled/$file" "$otherInstalled/$file"; then
    differing+=("$file")
  fi
  for installation in "$oneInstalled" "$otherInstalled"; do
    check "$file names no checkout or build folder" \
      bash -c 'file=$1; shift; for folder; do if grep -aqF "$folder" "$file"; then echo "  it names $folder"; exit 1; fi; done' \
      _ "$installation/$file" "${folders[@]}"
  done
done <<< "$installed"
when=$(git -C "$source" log -1 --format=%ct "$commit")
for part in "$(date -u -d "@$when" +%d.%m.%Y)" "$(date -u -d "@$when" +%H:%M:%S)"; do
  check "the banner holds the commit's time: $part" grep -aqF "$part" "$oneInstalled/bin/Talvex"
done

echo "sha256 of the installed files:"
(cd "$oneInstalled" && find . -type f | sed 's|^\./||' | sort | xargs sha256sum)

if [ "$failures" -ne 0 ]; then
  if [ ${#differing[@]} -gt 0 ]; then
    echo "What differs:"
    for file in "${differing[@]}"; do explain "$file"; done
    explainObjects
  fi
  keep=true
  echo "Both installations and the other checkout are kept in $work (build logs beside them; the first build is $oneBuild); remove it with rm -rf."
  echo "$failures check(s) failed"
  exit 1
fi
