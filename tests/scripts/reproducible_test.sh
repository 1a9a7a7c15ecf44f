#!/usr/bin/env bash
# One commit, one program: this checkout's commit (with its uncommitted
# changes and new files) checked out twice, at paths of different lengths,
# with different file times, each built in its build/ folder (as
# scripts/start builds), gives the same bytes of the service program, the
# libraries it loads and filehash (Qt resources), stripped as installed
# (what scripts/install --check compares); the banner holds the commit's
# date and time. The first build may take its objects from ccache (where
# installed); the second runs without it, so that every object of it is
# compiled there.
#   reproducible_test.sh SOURCE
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
trap 'rm -rf "$work"' EXIT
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

targets=(Talvex filehash)
build() {  # source, build folder, configure options...
  local from=$1 to=$2; shift 2
  # Built with the installation's library path, as scripts/install gives it.
  cmake -S "$from" -B "$to" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_BUILD_WITH_INSTALL_RPATH=ON \
    -DTALVEX_BUILD_TESTS=OFF -DTALVEX_BUILD_BENCH=OFF "$@" > "$to.configure.log" 2>&1 ||
    { cat "$to.configure.log"; echo "FAILED: configure $from"; exit 1; }
  cmake --build "$to" -j "$jobs" --target "${targets[@]}" > "$to.build.log" 2>&1 ||
    { tail -n 40 "$to.build.log"; echo "FAILED: build $from"; exit 1; }
}
cached=()
if command -v ccache > /dev/null 2>&1; then
  cached=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
build "$one" "$one/build" "${cached[@]}"
CCACHE_DISABLE=1 build "$other" "$other/build"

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
# The programs and every library of the build that they load, stripped as
# scripts/install installs them (and its --check compares them).
files=(src/Talvex tools/filehash/filehash)
for library in $(cd "$one/build" && find . -name '*.so*' -type f | sed 's|^\./||' | sort); do
  files+=("$library")
done
mkdir -p "$work/one" "$work/other"
for file in "${files[@]}"; do
  name=$(echo "$file" | tr / _)
  strip -o "$work/one/$name" "$one/build/$file"
  strip -o "$work/other/$name" "$other/build/$file"
  check "$file: the same bytes" cmp "$work/one/$name" "$work/other/$name"
  check "$file names no checkout or build folder" \
    bash -c '! grep -aqE "$1|$2" "$3"' _ "$work/a/" "$work/a-much" "$work/one/$name"
done
when=$(git -C "$source" log -1 --format=%ct "$commit")
for part in "$(date -u -d "@$when" +%d.%m.%Y)" "$(date -u -d "@$when" +%H:%M:%S)"; do
  check "the banner holds the commit's time: $part" grep -aqF "$part" "$work/one/src_Talvex"
done

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
