#!/usr/bin/env bash
# One commit, one program for every account: this checkout's commit (with
# its uncommitted changes and new files) built by scripts/build (the
# configuration and targets of scripts/start) at two paths of different
# lengths, with different file times, and installed as scripts/install
# installs it (cmake --install --strip), gives the same bytes of every
# installed program and library; the banner holds the commit's date and
# time. The second build is always another checkout, compiled whole without
# a compiler cache (which would hand it the first build's objects).
# The first build is BUILD, the build folder ctest runs in (scripts/test's
# build of everything), when it can stand for a checkout of its own: the
# tree has no uncommitted changes, BUILD's cache holds what scripts/build
# writes into the other checkout's (its paths aside), and BUILD installs a
# build of this commit. Else a first checkout is made and built as well; the
# test says why.
# On a difference the trees are kept, and the test shows which ELF sections
# of the unstripped build outputs differ, with a readable diff of the first,
# and which object files differ.
#   reproducible_test.sh SOURCE [BUILD]
#   TALVEX_TEST_BUILD_JOBS  parallel jobs of each build (default 2)
set -euo pipefail
source=$(cd "$1" && pwd -P)
given=${2:+$(cd "$2" && pwd -P)}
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
prefix=/opt/talvex
build() {  # source: built in its build/ folder, installed into ../installed
  local from=$1
  env -u CCACHE_BASEDIR CCACHE_DISABLE=1 TALVEX_JOBS="$jobs" "$from/scripts/build" "$from/build" \
    > "$from.build.log" 2>&1 || { tail -n 40 "$from.build.log"; echo "FAILED: build $from"; exit 1; }
  DESTDIR=$(dirname "$from")/installed cmake --install "$from/build" --prefix "$prefix" --strip > "$from.install.log" 2>&1 ||
    { cat "$from.install.log"; echo "FAILED: install $from"; exit 1; }
}

# The other checkout: at a path of another length than the source's and the
# first checkout's, every file a day older.
other=$work/a-much-longer-checkout-path/src
if [ ${#other} -eq ${#source} ]; then other=$work/a-much-longer-checkout-path-x/src; fi
checkout "$other"
find "$other" -path "$other/.git" -prune -o -type f -exec touch -d '@1000000000' {} +
build "$other"
otherInstalled=$(dirname "$other")/installed$prefix

# The configuration of a build folder as scripts/build wrote it: the
# generator and every cache entry that is not internal, those naming the
# folder's own source or build paths left out.
configOf() {  # build folder, its source folder
  local cache=$1/CMakeCache.txt
  {
    grep -E '^CMAKE_GENERATOR[A-Z_]*:INTERNAL=' "$cache"
    grep -E '^[A-Za-z0-9_.+-]+:[A-Z]+=' "$cache" | grep -v ':INTERNAL=' | grep -vF -e "$1" -e "$2"
  } | sort
}
# Why BUILD cannot be the first build, or nothing.
unlike() {
  if [ -s "$work/changes.diff" ] || [ -s "$work/new-files" ]; then
    echo "the tree has uncommitted changes or new files, which BUILD may not hold"; return
  fi
  if [ ! -f "$given/CMakeCache.txt" ]; then echo "it has no CMakeCache.txt"; return; fi
  local home
  home=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$given/CMakeCache.txt")
  if [ "$(cd "$home" 2> /dev/null && pwd -P)" != "$source" ]; then echo "it is a build of $home, not of $source"; return; fi
  if ! diff <(configOf "$given" "$home") <(configOf "$other/build" "$other") > "$work/config.diff"; then
    echo "scripts/build did not configure it as it configures a checkout; its cache entries that differ:" \
      "$(grep '^<' "$work/config.diff" | head -n 5 | tr '\n' ' ')"
    return
  fi
  if ! DESTDIR=$work/a/installed cmake --install "$given" --prefix "$prefix" --strip > "$work/a.install.log" 2>&1; then
    echo "it does not install: $(tail -n 3 "$work/a.install.log" | tr '\n' ' ')"; return
  fi
  # The build stays its owner's: the install writes its manifest there.
  if [ "$(id -u)" -eq 0 ]; then chown --reference="$given" "$given/install_manifest.txt" || true; fi
  # A build of an earlier commit (built before a commit, a pull) would
  # differ by its version text alone.
  if ! grep -aqF -- "-g${commit:0:8}" "$work/a/installed$prefix/bin/Talvex"; then
    echo "its Talvex is a build of another commit than ${commit:0:8}: build it first"; return
  fi
}
reason="no build folder was given"
if [ -n "$given" ]; then reason=$(unlike); fi
if [ -z "$reason" ]; then
  one=$source
  oneBuild=$given
  echo "Compared: the installation of $oneBuild (this checkout's build) and of the other checkout $other."
else
  echo "The build folder ${given:-} is not the first build ($reason): a first checkout is built too."
  rm -rf "$work/a/installed"
  one=$work/a/src
  oneBuild=$one/build
  checkout "$one"
  build "$one"
fi
oneInstalled=$work/a/installed$prefix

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
  if [ -n "$built" ]; then
    echo "    the build's unstripped $built:"
    explainElf "$oneBuild/$built" "$other/build/$built"
  fi
}
explainObjects() {  # the object files and archives of the two builds that differ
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
# The folders that no installed file may name: the checkouts and builds.
folders=("$work/" "$source/" "$one/" "$oneBuild/")
differing=()
while read -r file; do
  check "$file: the same bytes" \
    cmp -s "$oneInstalled/$file" "$otherInstalled/$file"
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
  echo "The installations and checkouts are kept in $work (build logs beside them; the first build is $oneBuild); remove it with rm -rf."
  echo "$failures check(s) failed"
  exit 1
fi
