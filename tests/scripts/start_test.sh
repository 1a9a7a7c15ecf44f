#!/usr/bin/env bash
# scripts/start with stand-ins for what it calls (install-deps, cmake, the
# install and the installed program): as root it installs itself; an account
# goes through sudo only once sudo -n true says it may, and without sudo, or
# with a sudo it may not use, it ends with what is left to do and root's
# command, never at a password prompt. As root with a real sudo installed, a
# throw-away account that may not use it runs the script the same way.
#   start_test.sh SOURCE
set -euo pipefail
source=$1
work=$(mktemp -d /tmp/talvex-start-test-XXXXXX)
account=
cleanup() {
  if [ -n "$account" ]; then userdel "$account" >/dev/null 2>&1 || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
chmod 0755 "$work"

# A source tree of stand-ins around the real script.
tree=$work/tree
mkdir -p "$tree/scripts" "$work/bin" "$work/nosudo" "$work/refused" "$work/prefix/bin" "$work/data"
cp "$source/scripts/start" "$source/scripts/build" "$tree/scripts/"
printf '#!/usr/bin/env bash\nexit 0\n' > "$tree/scripts/install-deps"
cat > "$tree/scripts/install" <<'STUB'
#!/usr/bin/env bash
if [ "$1" = --check ]; then
  echo "left to do: install this build: nothing is installed"
  echo "as root: $0 $2 $3 $4 $5"
  exit 1
fi
echo "install $*" >> "$CALLS"
STUB
printf '#!/usr/bin/env bash\nexit 0\n' > "$work/bin/cmake"
cat > "$work/prefix/bin/Talvex" <<'STUB'
#!/usr/bin/env bash
echo "Talvex $* in $PWD" >> "$CALLS"
STUB
cat > "$work/bin/sudo" <<'STUB'
#!/usr/bin/env bash
echo "sudo $*" >> "$CALLS"
[ "$1" = -n ] && shift
"$@"
STUB
cat > "$work/refused/sudo" <<'STUB'
#!/usr/bin/env bash
echo "sudo $*" >> "$CALLS"
if [ "$1" = -n ]; then echo "sudo: a password is required" >&2; exit 1; fi
echo "[sudo] password for tester: " >&2
echo "tester is not in the sudoers file.  This incident will be reported." >&2
exit 1
STUB
cat > "$work/bin/id" <<'STUB'
#!/usr/bin/env bash
case "$1" in -un) echo tester ;; -u) echo "$FAKE_UID" ;; *) exit 1 ;; esac
STUB
chmod +x "$tree/scripts/"* "$work/bin/"* "$work/refused/sudo" "$work/prefix/bin/Talvex"
for stub in cmake id; do
  ln -s "$work/bin/$stub" "$work/nosudo/$stub"
  ln -s "$work/bin/$stub" "$work/refused/$stub"
done
# Only the tools the script needs, so that no real sudo is found.
mkdir -p "$work/tools"
for tool in bash dirname env cat mkdir nproc readlink; do
  ln -s "$(command -v "$tool")" "$work/tools/$tool"
done

failures=0
check() {  # name, condition...
  local name=$1; shift
  if "$@"; then
    echo "ok: $name"
  else
    echo "FAILED: $name (status $status)"
    echo "calls:"; echo "$calls"; echo "output:"; echo "$out"
    failures=$((failures + 1))
  fi
}
run() {  # uid, bin folder; sets status, out, calls
  : > "$work/calls"
  rm -rf "$work/home"
  mkdir -p "$work/home"
  set +e
  out=$(env -i CALLS="$work/calls" FAKE_UID=$1 PATH="$2:$work/tools" HOME="$work/home" \
    TALVEX_PREFIX="$work/prefix" TALVEX_COMMON_DATA="$work/data" TALVEX_BUILD_DIR="$work/build" \
    "$work/tools/bash" "$tree/scripts/start" < /dev/null 2>&1)
  status=$?
  set -e
  calls=$(cat "$work/calls")
}
endsAsWithoutRoot() {  # the lines a newcomer is left with
  grep -q "^left to do: install this build" <<< "$out" && grep -q "^as root: $tree/scripts/install " <<< "$out" &&
    grep -q "^Root is needed for that: run the command above as root" <<< "$out"
}

run 0 "$work/bin"
check "root: installs without sudo" [ "$(head -n1 <<< "$calls")" = "install $work/build $work/prefix tester $work/data" ]
check "root: then starts the service in ~/.Talvex" grep -q "^Talvex start in $work/home/.Talvex$" <<< "$calls"

run 1000 "$work/bin"
check "user with sudo: success" [ "$status" -eq 0 ]
check "user with sudo: asks sudo without a prompt, then installs through sudo -n" [ "$(head -n2 <<< "$calls")" = "sudo -n true
sudo -n $tree/scripts/install $work/build $work/prefix tester $work/data" ]

run 1000 "$work/nosudo"
check "user without sudo: failure status 1" [ "$status" -eq 1 ]
check "user without sudo: left to do and root's command" endsAsWithoutRoot
check "user without sudo: nothing installed or started" [ -z "$calls" ]

run 1000 "$work/refused"
check "user who may not use sudo: failure status 1" [ "$status" -eq 1 ]
check "user who may not use sudo: only asked sudo -n true" [ "$calls" = "sudo -n true" ]
check "user who may not use sudo: no password prompt" eval '! grep -qi "password for" <<< "$out"'
check "user who may not use sudo: left to do and root's command" endsAsWithoutRoot
check "user who may not use sudo: says why sudo is not used" grep -q "sudo -n true failed" <<< "$out"

# A service of this account that runs the program installed before: the
# new one is not started beside it, and the script says how to restart.
cp "$work/prefix/bin/Talvex" "$work/talvex-stand-in"
cp "$(command -v sleep)" "$work/prefix/bin/Talvex"
"$work/prefix/bin/Talvex" 600 &
old=$!
# Replaced only once the process runs that program: before its exec it
# would start the stand-in instead.
for _ in $(seq 1000); do
  [ "$(readlink "/proc/$old/exe" 2> /dev/null)" = "$work/prefix/bin/Talvex" ] && break
  sleep 0.01
done
mv -f "$work/talvex-stand-in" "$work/prefix/bin/Talvex"
run 0 "$work/bin"
kill "$old"; wait "$old" 2>/dev/null || true
check "a replaced program still running: failure status 1" [ "$status" -eq 1 ]
check "... nothing started beside it" eval '! grep -q "^Talvex start" <<< "$calls"'
check "... says it runs the build before, and how to restart" eval \
  'grep -q "(process $old) runs the build installed before" <<< "$out" && grep -q "stop it with $work/prefix/bin/Talvex stop, then run " <<< "$out"'

# The real sudo, for an account that may not use it (no sudoers entry).
if [ "$(id -u)" -ne 0 ]; then
  echo "skipped: the real sudo with a throw-away account needs root"
elif ! command -v sudo > /dev/null 2>&1; then
  echo "skipped: sudo is not installed, so the real sudo is not asked"
else
  account=tvxcm$$
  useradd -N -r -M -d "$work/home" -s /usr/sbin/nologin "$account" >/dev/null
  rm -rf "$work/home"; mkdir -p "$work/home"; chown "$account" "$work/home"
  # The system's tools, the real sudo among them; cmake stays a stand-in.
  mkdir -p "$work/real"
  ln -s "$work/bin/cmake" "$work/real/cmake"
  : > "$work/calls"; chmod 0666 "$work/calls"
  set +e
  out=$(timeout 60 runuser -u "$account" -- env -i CALLS="$work/calls" PATH="$work/real:/usr/sbin:/usr/bin:/sbin:/bin" \
    HOME="$work/home" TALVEX_PREFIX="$work/prefix" TALVEX_COMMON_DATA="$work/data" TALVEX_BUILD_DIR="$work/build" \
    bash "$tree/scripts/start" < /dev/null 2>&1)
  status=$?
  set -e
  calls=$(cat "$work/calls")
  check "real sudo, account without it: failure status 1, no hang" [ "$status" -eq 1 ]
  check "real sudo, account without it: no password prompt" eval '! grep -qi "password for" <<< "$out"'
  check "real sudo, account without it: left to do and root's command" eval 'grep -q "^left to do: " <<< "$out" && grep -q "^as root: " <<< "$out"'
fi

[ "$failures" -eq 0 ]
