#!/usr/bin/env bash
# scripts/install-deps against stand-ins for dpkg-query, apt-get, sudo and id:
# as root it calls apt-get itself; as another user it goes through sudo once
# sudo -n true says it may, and without sudo, or with a sudo that this
# account may not use, it names the missing packages and root's command and
# fails, with no password prompt.
set -euo pipefail
script=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/scripts" "$work/bin" "$work/tools"
cp "$script" "$work/scripts/install-deps"
printf '# list\npresent-pkg\n\nmissing-one\nmissing-two\n' > "$work/scripts/packages.txt"
# Only the tools the script needs, so that no real sudo or apt-get is found.
for tool in bash dirname grep env cat; do
  ln -s "$(command -v "$tool")" "$work/tools/$tool"
done
cat > "$work/bin/dpkg-query" <<'STUB'
#!/usr/bin/env bash
for last; do :; done
[ "$last" = present-pkg ] && printf 'install ok installed'
exit 0
STUB
cat > "$work/bin/apt-get" <<'STUB'
#!/usr/bin/env bash
echo "apt-get DEBIAN_FRONTEND=${DEBIAN_FRONTEND:-} $*" >> "$CALLS"
STUB
cat > "$work/bin/sudo" <<'STUB'
#!/usr/bin/env bash
echo "sudo $*" >> "$CALLS"
[ "$1" = -n ] && shift
"$@"
STUB
# A sudo this account may not use: without -n it would prompt, then refuse.
mkdir -p "$work/refused"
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
echo "$FAKE_UID"
STUB
chmod +x "$work/bin/"* "$work/refused/sudo"
mkdir -p "$work/nosudo"
for stub in dpkg-query apt-get id; do
  ln -s "$work/bin/$stub" "$work/nosudo/$stub"
  ln -s "$work/bin/$stub" "$work/refused/$stub"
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
  set +e
  out=$(env -u DEBIAN_FRONTEND CALLS="$work/calls" FAKE_UID=$1 PATH="$2:$work/tools" "$work/tools/bash" "$work/scripts/install-deps" 2>&1)
  status=$?
  set -e
  calls=$(cat "$work/calls")
}

run 0 "$work/bin"
check "root: success" [ "$status" -eq 0 ]
check "root: apt-get update and install of the missing packages" [ "$calls" = "apt-get DEBIAN_FRONTEND= update
apt-get DEBIAN_FRONTEND=noninteractive install -y --no-install-recommends missing-one missing-two" ]

run 1000 "$work/bin"
check "user with sudo: success" [ "$status" -eq 0 ]
check "user with sudo: asks sudo without a prompt first" [ "$(head -n1 <<< "$calls")" = "sudo -n true" ]
check "user with sudo: the question and both calls through sudo -n" \
  [ "$(grep -c '^sudo ' <<< "$calls")" -eq 3 -a "$(grep -c '^sudo -n ' <<< "$calls")" -eq 3 ]
check "user with sudo: installs the missing packages" \
  grep -q "^apt-get DEBIAN_FRONTEND=noninteractive install -y --no-install-recommends missing-one missing-two$" <<< "$calls"

run 1000 "$work/nosudo"
check "user without sudo: failure status 1" [ "$status" -eq 1 ]
check "user without sudo: nothing called" [ -z "$calls" ]
check "user without sudo: names the packages" grep -q "Missing Debian packages: missing-one missing-two" <<< "$out"
check "user without sudo: says root or sudo is needed" grep -q "needs root or sudo" <<< "$out"
check "user without sudo: no sudo error" eval '! grep -q "command not found" <<< "$out"'

run 1000 "$work/refused"
check "user who may not use sudo: failure status 1" [ "$status" -eq 1 ]
check "user who may not use sudo: only asked sudo -n true" [ "$calls" = "sudo -n true" ]
check "user who may not use sudo: no password prompt" eval '! grep -qi "password for" <<< "$out"'
check "user who may not use sudo: says why sudo is not used" grep -q "sudo -n true failed" <<< "$out"
check "user who may not use sudo: what is left to do" \
  grep -q "^left to do: install the Debian packages missing-one missing-two$" <<< "$out"
check "user who may not use sudo: root's command" grep -q "^as root: apt-get install missing-one missing-two$" <<< "$out"

printf 'present-pkg\n' > "$work/scripts/packages.txt"
run 1000 "$work/nosudo"
check "nothing missing: success without calls" [ "$status" -eq 0 -a -z "$calls" ]

[ "$failures" -eq 0 ]
