#!/usr/bin/env bash
# scripts/skipped over a real ctest run of stand-in tests: each skipped test
# named once with its reason, as a test of the suite gives it (GoogleTest's
# "Skipped" mark and the line after it, a script's "skipped: ..." line and
# exit status 77), and no test that ran.
#   skipped_test.sh SOURCE
set -euo pipefail
source=$1
work=$(mktemp -d /tmp/talvex-skipped-test-XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/project"
cat > "$work/project/CMakeLists.txt" <<'END'
cmake_minimum_required(VERSION 3.16)
project(skips NONE)
enable_testing()
add_test(NAME Window.NeedsADisplay COMMAND sh -c
  "printf '[ RUN      ] Window.NeedsADisplay\nwindow_test.cpp:12: Skipped\nno display: the window needs a desktop session\n\n[  SKIPPED ] Window.NeedsADisplay (0 ms)\n'")
set_tests_properties(Window.NeedsADisplay PROPERTIES SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
add_test(NAME install COMMAND sh -c "echo 'skipped: scripts/install runs as root only'; exit 77")
set_tests_properties(install PROPERTIES SKIP_RETURN_CODE 77)
add_test(NAME silent COMMAND sh -c "exit 77")
set_tests_properties(silent PROPERTIES SKIP_RETURN_CODE 77)
add_test(NAME ran COMMAND sh -c "echo 'skipped: nothing, it ran'")
END
cmake -S "$work/project" -B "$work/build" > /dev/null
(cd "$work/build" && ctest -j 4 > "$work/ctest.out" 2>&1)
"$source/scripts/skipped" "$work/ctest.out" "$work/build/Testing/Temporary/LastTest.log" > "$work/skipped.out"
expected="Skipped tests, and why:
  Window.NeedsADisplay: no display: the window needs a desktop session
  install: scripts/install runs as root only
  silent: (the output gives no reason)"
if [ "$(cat "$work/skipped.out")" != "$expected" ]; then
  echo "FAILED: scripts/skipped printed:"
  cat "$work/skipped.out"
  echo "expected:"
  echo "$expected"
  exit 1
fi
# A run without skips prints nothing.
printf '100%% tests passed, 0 tests failed out of 1\n' > "$work/none.out"
[ -z "$("$source/scripts/skipped" "$work/none.out" "$work/build/Testing/Temporary/LastTest.log")" ] ||
  { echo "FAILED: a run without skips printed a list"; exit 1; }
echo "ok: the skipped tests are named with their reasons"
