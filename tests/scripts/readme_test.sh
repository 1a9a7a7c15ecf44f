#!/usr/bin/env bash
# The README's first-use commands, taken from between its markers, run in
# order against a `Talvex start` of the build on a free port, with a
# temporary HOME and common folder and the scripted windows: the seed and
# PRNG password windows of `init-rng`, the PRNG password window of the
# log-in. They end with openssl verifying the signature.
#   readme_test.sh SOURCE BUILD
set -euo pipefail
source=$1 build=$2
work=$(mktemp -d /tmp/talvex-readme-test-XXXXXX)
service=
cleanup() {
  if [ -n "$service" ] && kill -0 "$service" 2>/dev/null; then
    "$talvex" stop > /dev/null 2>&1 || true
    for _ in $(seq 200); do kill -0 "$service" 2>/dev/null || break; sleep 0.05; done
    kill "$service" 2>/dev/null || true
    wait "$service" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
talvex=$build/src/Talvex

export HOME=$work/home TALVEX_COMMON_DATA=$work/common TALVEX_FAKE_WINDOWS=$work/windows
export LD_LIBRARY_PATH=$build/tests/fakewindows
mkdir -p -m 0700 "$HOME/.Talvex"
mkdir -p "$TALVEX_COMMON_DATA/Talvex" "$TALVEX_FAKE_WINDOWS"
cd "$HOME/.Talvex"

# The integrity list names the program, as an installation writes it.
list=$TALVEX_COMMON_DATA/Talvex/integrity_list.txt
echo "$talvex: $(gost12sum "$talvex" | cut -d' ' -f1 | tr 'a-f' 'A-F')" > "$list"
printf "$(gost12sum "$list" | cut -d' ' -f1 | sed 's/../\\x&/g')" > "$list.digest"

# The service, as scripts/start leaves it (with windows). A port found free
# may be taken before the service binds it: that start ends, another is tried.
serves() {
  curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$port/api/authenticate/version" 2>/dev/null | grep -q 200
}
start() {
  "$talvex" create-config "--port=$port" > /dev/null
  "$talvex" start > "$work/service.out" 2>&1 &
  service=$!
  for _ in $(seq 600); do
    kill -0 "$service" 2>/dev/null || return 1
    serves && return 0
    sleep 0.05
  done
  return 1
}
started=false
# Ports are drawn below the kernel's range for client ends: the suite's
# connection floods beside this test hold thousands of those at a time.
first_client_port=$(cut -f1 /proc/sys/net/ipv4/ip_local_port_range)
for attempt in 1 2 3 4 5; do
  port=$((10000 + (RANDOM * 32768 + RANDOM) % (first_client_port - 10000)))
  if start; then started=true; break; fi
  wait "$service" || true
done
if ! $started; then
  cat "$work/service.out"
  echo "FAILED: Talvex start does not serve"
  exit 1
fi

# The commands, with this test's program and port.
sed -n '/<!-- first-use commands/,/<!-- end of first-use commands -->/p' "$source/README.md" |
  sed -n 's/^    //p' |
  sed -e "s|/opt/talvex/bin/Talvex|$talvex|g" -e "s|127\.0\.0\.1:8080|127.0.0.1:$port|g" > "$work/commands.sh"
if ! grep -q 'openssl dgst' "$work/commands.sh"; then
  echo "FAILED: no first-use commands found between the README's markers"
  exit 1
fi
# One shell runs the README's commands in order.
cat > "$work/run.sh" <<EOF
set -euo pipefail
$(cat "$work/commands.sh")
EOF
# The windows: the seed and the new PRNG password for init-rng, the PRNG
# password for the log-in; the key's PIN comes on standard input.
printf 'seed 6b2bd0d126f6063b678b30377e74a9683f842d03ab1d3812a1fd0e8970af77b7\npin prng-password-1\npin prng-password-1\n' \
  > "$TALVEX_FAKE_WINDOWS/answers"
status=0
printf 'key-pin-12345\n' | bash "$work/run.sh" > "$work/out" 2>&1 || status=$?

failures=0
check() {  # name, command...
  local name=$1; shift
  if "$@"; then echo "ok: $name"; else echo "FAILED: $name"; failures=$((failures + 1)); fi
}
check "the README's commands end without error" [ "$status" -eq 0 ]
check "openssl verifies the signature" grep -q '^Verified OK$' "$work/out"
calls=$(cat "$TALVEX_FAKE_WINDOWS/calls.log" 2>/dev/null || true)
check "init-rng showed the seed window" grep -q '"call":"BIORNG_InitWindow"' <<< "$calls"
check "init-rng asked for a new PRNG password" grep -q '"call":"InitWindow_NewPassword"' <<< "$calls"
check "the log-in asked for the PRNG password" grep -q '"call":"InitWindow_Password".*"answer":"pin"' <<< "$calls"
check "no window was left without an answer" eval '! grep -q "\"answer\":\"none\"" <<< "$calls"'
check "the signature has 64 bytes" [ "$(stat -c %s "$HOME/talvex-first-use/document.sig" 2>/dev/null)" = 64 ]
if [ "$failures" -ne 0 ]; then
  echo "--- commands"; cat "$work/run.sh"
  echo "--- output"; cat "$work/out"
  echo "--- windows"; echo "$calls"
  echo "--- service"; tail -40 "$work/service.out"
fi
[ "$failures" -eq 0 ]
