#!/usr/bin/env bash
# scripts/install into a temporary prefix, common folder and desktop folders:
# every program stripped in PREFIX/bin loading its libraries from PREFIX/lib,
# the desktop entries valid and pointing at installed files, the integrity
# list naming every installed file with its digest, and `Talvex start`
# accepting it (and refusing it once an installed file changed); the check
# that tells an installation of this build and what is left to do; and
# scripts/uninstall removing it all but the data it holds.
#   install_test.sh SOURCE BUILD
set -euo pipefail
source=$1 build=$2
if [ "$(id -u)" -ne 0 ]; then
  echo "skipped: scripts/install runs as root only"
  exit 77
fi
work=$(mktemp -d /tmp/talvex-install-test-XXXXXX)
service=
cleanup() {
  if [ -n "$service" ] && kill -0 "$service" 2>/dev/null; then kill "$service"; wait "$service" || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
prefix=$work/prefix data=$work/common applications=$work/applications autostart=$work/autostart
user=$(id -un)
scale=${TALVEX_TEST_TIME_SCALE:-1}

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

"$source/scripts/install" "$build" "$prefix" "$user" "$data" "$applications" "$autostart" > "$work/install.out" 2>&1 ||
  { cat "$work/install.out"; echo "FAILED: scripts/install"; exit 1; }

# The programs: beside each other, stripped, loading only installed or system libraries.
stripped() { ! readelf -S "$1" | grep -qE '\.(symtab|debug_info)'; }
loadsInstalled() {  # program: every library resolved, none from the build
  local out library
  out=$(ldd "$1")
  if grep -q 'not found' <<< "$out"; then echo "$1: $out"; return 1; fi
  for library in $(awk '$2 == "=>" { print $3 }' <<< "$out"); do
    library=$(realpath "$library")
    case "$library" in
      "$prefix"/lib/*|/lib/*|/lib64/*|/usr/lib/*|/usr/lib64/*) ;;
      *) echo "$1 loads $library"; return 1 ;;
    esac
  done
}
for program in Talvex TalvexControl TalvexTray filehash; do
  check "$program installed" test -x "$prefix/bin/$program"
  check "$program stripped" stripped "$prefix/bin/$program"
  check "$program loads its libraries from $prefix/lib" loadsInstalled "$prefix/bin/$program"
done
for library in "$prefix"/lib/*.so*; do
  [ -L "$library" ] || check "$(basename "$library") stripped" stripped "$library"
done
check "libgostkern installed" test -e "$prefix/lib/libgostkern.so"

# The integrity list: every installed file once, with its digest; its digest file.
list=$data/Talvex/integrity_list.txt
digest() { gost12sum "$1" | cut -d' ' -f1 | tr 'a-f' 'A-F'; }
expected=$(find "$prefix" -type f | while read -r file; do echo "$file: $(digest "$file")"; done | LC_ALL=C sort)
check "the integrity list names every installed file with its digest" [ "$(LC_ALL=C sort "$list")" = "$expected" ]
check "the integrity list names the icons too" grep -q "talvex-tray.png: " "$list"
check "the digest file holds the list's digest" \
  [ "$(od -An -tx1 -v "$list.digest" | tr -d ' \n')" = "$(gost12sum "$list" | cut -d' ' -f1)" ]
check "the list is root's, 0644" [ "$(stat -c '%U %a' "$list")" = "root 644" ]
check "the user's folder is the user's, 0700" [ "$(stat -c '%U %a' "$data/Talvex/$user")" = "$user 700" ]

# The systemd user unit: it runs the installed service without windows and
# starts it again after the service stopped itself (exit code 1) only.
unit=$prefix/lib/systemd/user/talvex.service
unitValue() { sed -n "s/^$1=//p" "$unit"; }
unitHas() { grep -qxF "$1=$2" "$unit"; }  # one of the lines a key may repeat
check "the user unit is installed" test -f "$unit"
check "the integrity list names the user unit" grep -q "^$unit: " "$list"
check "the unit sets the common folder" unitHas Environment "TALVEX_COMMON_DATA=$data"
check "the common folder is recorded where the programs find it" \
  [ "$(cat "$prefix/etc/common_data.txt")" = "$data" -a "$(stat -c '%U %a' "$prefix/etc/common_data.txt")" = "root 644" ]
check "the unit runs the installed service without windows" \
  [ "$(unitValue ExecStart)" = "$prefix/bin/Talvex --no-gui start" ]
check "the unit starts it again after exit code 1 alone" \
  [ "$(unitValue Restart) $(unitValue RestartForceExitStatus)" = "no 1" ]
check "the unit names itself to the service, whose stop then goes to the user manager" \
  unitHas Environment 'TALVEX_UNIT=%n'
check "the unit ends a loop of restarts" [ -n "$(unitValue StartLimitBurst)" ]
check "the unit is wanted by the user's default target" [ "$(unitValue WantedBy)" = default.target ]
if command -v systemd-analyze >/dev/null; then
  check "systemd takes the unit" systemd-analyze verify "$unit"
fi

# The desktop entries.
entries=("$applications/talvex-control.desktop" "$applications/talvex-filehash.desktop"
  "$applications/talvex-tray.desktop" "$autostart/talvex-tray.desktop")
if command -v desktop-file-validate > /dev/null; then
  for entry in "${entries[@]}"; do
    check "$(basename "$entry") valid" desktop-file-validate "$entry"
  done
else
  echo "note: desktop-file-validate (desktop-file-utils) is missing; entries not validated"
fi
value() { sed -n "s/^$2=//p" "$1"; }
# The command line of an entry as the plainest menu reads it: words split at
# spaces, no quotes, no escapes. It must hold no `$` and no `\` (a menu that
# keeps `\$` makes a folder named `$HOME` and runs nothing). The common
# folder, off the default, is set by env.
carried="/usr/bin/env TALVEX_COMMON_DATA=$data"
commandOf() {
  local line
  line=$(value "$1" Exec)
  case "$line" in
    *'$'*|*'\'*|*'"'*|*"'"*) echo "$1: Exec holds quotes, \$ or \\: $line"; return 1 ;;
  esac
  read -r -a words <<< "$line"
}
for entry in "${entries[@]}"; do
  words=()
  check "$(basename "$entry") Exec is a plain command line" commandOf "$entry"
  check "$(basename "$entry") sets the common folder" [ "${words[*]:0:2}" = "$carried" ]
  check "$(basename "$entry") runs an installed program" test -x "${words[2]:-}"
  check "$(basename "$entry") icon installed" test -f "$(value "$entry" Icon)"
done
for entry in "${entries[@]}"; do
  check "$(basename "$(dirname "$entry")")/$(basename "$entry") has a Russian name and comment" \
    [ -n "$(value "$entry" 'Name\[ru\]')" -a -n "$(value "$entry" 'Comment\[ru\]')" ]
done
# The tray can be started again from the applications menu; its autostart
# entry is kept out of that menu.
check "the tray's applications entry is shown" [ -z "$(value "$applications/talvex-tray.desktop" NoDisplay)" ]
check "the tray's autostart entry is not" [ "$(value "$autostart/talvex-tray.desktop" NoDisplay)" = true ]
check "both tray entries run the same command" \
  [ "$(value "$applications/talvex-tray.desktop" Exec)" = "$(value "$autostart/talvex-tray.desktop" Exec)" ]
check "the admin GUI runs TalvexControl" \
  [ "$(value "$applications/talvex-control.desktop" Exec)" = "$carried $prefix/bin/TalvexControl" ]
check "the tray starts TalvexTray" [ "$(value "$autostart/talvex-tray.desktop" Exec)" = "$carried $prefix/bin/TalvexTray" ]
check "filehash runs filehash" [ "$(value "$applications/talvex-filehash.desktop" Exec)" = "$carried $prefix/bin/filehash" ]
# Started so, from another folder, the GUI goes into ~/.Talvex (made 0700)
# itself.
mkdir -p "$work/home"
(cd / && HOME=$work/home QT_QPA_PLATFORM=offscreen exec "$prefix/bin/TalvexControl" > /dev/null 2>&1) &
control=$!
for _ in $(seq $((200 * scale))); do
  [ "$(readlink "/proc/$control/cwd" 2>/dev/null)" = "$work/home/.Talvex" ] && break
  sleep 0.05
done
check "the admin GUI runs in ~/.Talvex" [ "$(readlink "/proc/$control/cwd")" = "$work/home/.Talvex" ]
kill "$control" 2>/dev/null || true
wait "$control" || true
check "~/.Talvex made 0700" [ "$(stat -c '%a' "$work/home/.Talvex")" = 700 ]

# `Talvex start` of the installation accepts the list. A port found taken
# ends that start; another one is tried. From here on the installed programs
# find the common folder themselves, as in a shell that does not set it.
export HOME=$work/home
unset TALVEX_COMMON_DATA
cd "$HOME/.Talvex"
talvex=$prefix/bin/Talvex
serves() {  # port: the service answers its version
  curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$1/api/authenticate/version" 2>/dev/null | grep -q 200
}
start() {  # sets service and port; false when it did not come up
  "$talvex" create-config "--port=$port" > /dev/null
  "$talvex" --no-gui start > "$work/start.out" 2>&1 &
  service=$!
  for _ in $(seq $((600 * scale))); do
    kill -0 "$service" 2>/dev/null || return 1
    serves "$port" && return 0
    sleep 0.05
  done
  return 1
}
# Below the kernel's range for client ends, which the suite's connection
# floods beside this test fill.
first_client_port=$(cut -f1 /proc/sys/net/ipv4/ip_local_port_range)
startOnAPort() {  # sets started
  started=false
  for attempt in 1 2 3 4 5; do
    port=$((10000 + (RANDOM * 32768 + RANDOM) % (first_client_port - 10000)))
    if start; then started=true; break; fi
    wait "$service" || true
  done
}
startOnAPort
check "Talvex start serves with the installed list" $started
if $started; then
  integrity=$(curl -s -w ' %{http_code}' -X POST "http://127.0.0.1:$port/api/integrity")
  check "the installation passes its integrity check" [ "${integrity##* }" = 200 ]
  "$talvex" stop > /dev/null
  status=0; wait "$service" || status=$?
  service=
  check "Talvex stop ends it: 1 service stopped" [ "$status" -eq 1 ]
else
  cat "$work/start.out"
fi

# The check: this build's installation with the account's folder passes; an
# account without its folder is told the one command that makes it.
checkInstall() {  # user; sets checked (the output) and checkStatus
  checkStatus=0
  checked=$("$source/scripts/install" --check "$build" "$prefix" "$1" "$data" "$applications" "$autostart" 2>&1) ||
    checkStatus=$?
}
checkInstall "$user"
check "the check passes this build's installation" [ "$checkStatus" -eq 0 ]
check "... and says so" grep -q "is this build's" <<< "$checked"
other=nobody
otherGroup=$(id -gn "$other")
checkInstall "$other"
check "the check of an account without its folder fails" [ "$checkStatus" -eq 1 ]
check "... with the one command root runs" \
  [ "$(tail -n1 <<< "$checked")" = "as root: install -d -m 0700 -o $other $data/Talvex/$other" ]
install -d -m 0700 -o "$other" -g "$otherGroup" "$data/Talvex/$other"
checkInstall "$other"
check "... which is all it needs" [ "$checkStatus" -eq 0 ]
# An installation whose list matches its files, but not this build.
cp "$prefix/bin/filehash" "$work/filehash"
cp "$list" "$work/list"
cp "$list.digest" "$work/list.digest"
printf 'x' >> "$prefix/bin/filehash"
sed -i "s|^$prefix/bin/filehash: .*|$prefix/bin/filehash: $(digest "$prefix/bin/filehash")|" "$list"
hex=$(gost12sum "$list" | cut -d' ' -f1)
printf "$(printf '%s' "$hex" | sed 's/../\\x&/g')" > "$list.digest"
checkInstall "$user"
check "the check tells another build's installation" [ "$checkStatus" -eq 1 ]
check "... naming the file that differs" grep -q "differ from it: $prefix/bin/filehash" <<< "$checked"
cp "$work/filehash" "$prefix/bin/filehash"
cp "$work/list" "$list"
cp "$work/list.digest" "$list.digest"
cp "$autostart/talvex-tray.desktop" "$work/tray.desktop"
echo "Hidden=true" >> "$autostart/talvex-tray.desktop"
checkInstall "$user"
check "the check names a changed desktop entry" grep -q "desktop entry $autostart/talvex-tray.desktop" <<< "$checked"
check "... and the install to run again" \
  [ "$(tail -n1 <<< "$checked")" = "as root: $source/scripts/install $build $prefix $user $data $applications $autostart" ]
cp "$work/tray.desktop" "$autostart/talvex-tray.desktop"

# One installed file changed: the service refuses to start.
printf 'x' >> "$prefix/share/icons/hicolor/32x32/apps/talvex-tray.png"
status=0
timeout $((60 * scale)) "$talvex" --no-gui start > "$work/changed.out" 2>&1 || status=$?
check "Talvex start refuses a changed installed file" [ "$status" -ne 0 -a "$status" -ne 124 ]
check "... naming the integrity check" grep -qi "integrity" "$work/changed.out"
check "... in the error file, with its code" grep -q '^\[1154\] Critical files integrity is violated' errorfile.txt
checkInstall "$user"
check "the check names the changed file" \
  grep -q "$prefix/share/icons/hicolor/32x32/apps/talvex-tray.png was changed" <<< "$checked"

install -m 0644 "$source/tray/resources/key.png" "$prefix/share/icons/hicolor/32x32/apps/talvex-tray.png"
# A prefix other than /opt/talvex keeps its desktop entries below it.
checked=$("$source/scripts/install" --check "$build" "$prefix" "$user" "$data" 2>&1) || true
check "a prefix installation's desktop entries are below the prefix" \
  grep -q "desktop entry $prefix/share/applications/talvex-control.desktop is missing" <<< "$checked"

# A program of the installation that runs: named, and nothing removed.
startOnAPort
if $started; then
  status=0
  "$source/scripts/uninstall" "$prefix" "$data" "$applications" "$autostart" > "$work/refused.out" 2>&1 || status=$?
  check "the uninstall refuses while the service runs" [ "$status" -eq 1 ]
  check "... naming it" grep -q "^  process $service of $user: $prefix/bin/Talvex$" "$work/refused.out"
  check "... and removes nothing" [ -x "$prefix/bin/Talvex" -a -f "$list" -a -f "$autostart/talvex-tray.desktop" ]
  kill "$service"
  wait "$service" || true
  service=
else
  check "a service to refuse the uninstall for" false
  cat "$work/start.out"
fi

# scripts/uninstall: everything installed goes, and so does every folder the
# installation made once it is empty; what stays is named with its count of
# files: the configuration, a file the list did not name, a folder the
# installation made that holds another program's file.
echo "not listed" > "$prefix/bin/extra"
echo "[Desktop Entry]" > "$autostart/other.desktop"
# The stores' empty lock files are no data, those of earlier builds neither.
: > "$data/Talvex/trusted/certificates/.integrity.writer.lock"
: > "$data/Talvex/trusted/revoked_certificates_list/.integrity.lock"
: > "$data/Talvex/$user/.integrity.writer.lock"
userFiles=$(find "$data/Talvex/$user" -type f ! \( -name .integrity.writer.lock -empty \) | wc -l)
# The uninstall sees the test's accounts alone (root with the test's home,
# and $other), not the machine's: a stand-in getent names them.
passwdLines=$(printf '%s\n' "root:x:0:0:root:$work/home:/bin/bash" \
  "$other:x:$(id -u "$other"):$(id -g "$other")::$work/home-of-$other:/usr/sbin/nologin")
mkdir -p "$work/tools"
printf '#!/bin/sh\ncat <<"END"\n%s\nEND\n' "$passwdLines" > "$work/tools/getent"
chmod +x "$work/tools/getent"
uninstall() { PATH="$work/tools:$PATH" "$source/scripts/uninstall" "$@"; }
# The account's own folder: its files and a link are data, an empty lock
# is not; a long count says what it counts.
mkdir -p "$HOME/.Talvex/storage/many" "$HOME/.Talvex/storage/locked"
(cd "$HOME/.Talvex/storage/many" && seq 1 50000 | xargs touch)
: > "$HOME/.Talvex/storage/locked/.integrity.writer.lock"
echo "{}" > "$HOME/.Talvex/storage/locked/.integrity.writer.lock.json"
ln -s nowhere "$HOME/.Talvex/storage/locked/link"
homeFiles=$(find "$HOME/.Talvex" -type f ! \( -name .integrity.writer.lock -empty \) -o -type l | wc -l)
uninstall "$prefix" "$data" "$applications" "$autostart" > "$work/uninstall.out" 2>&1 ||
  { cat "$work/uninstall.out"; echo "FAILED: scripts/uninstall"; failures=$((failures + 1)); }
check "the prefix holds only the file the list did not name" [ "$(find "$prefix" -type f)" = "$prefix/bin/extra" ]
check "... which is named" grep -q "^kept: $prefix holds 1 file that the installation did not list: $prefix/bin/extra$" \
  "$work/uninstall.out"
for entry in "${entries[@]}"; do
  check "$(basename "$entry") removed" [ ! -e "$entry" ]
done
check "the integrity list is gone" [ ! -e "$list" -a ! -e "$list.digest" ]
check "the record of the folders made keeps those left" grep -qx "$autostart" "$data/Talvex/install_folders.txt"
check "the empty folders are gone, with the locks of empty stores" \
  [ ! -e "$data/Talvex/trusted" -a ! -e "$data/Talvex/$other" ]
check "... and the kept account folder keeps its lock" [ -e "$data/Talvex/$user/.integrity.writer.lock" ]
check "the desktop folders the installation made are gone when empty" [ ! -e "$applications" ]
check "... and named when not" \
  grep -q "^kept: $autostart, made by the installation, holds other files: 1 file$" "$work/uninstall.out"
check "the configuration is kept" [ -f "$data/Talvex/$user/config.txt" ]
check "... and its folder named with its count of files" \
  grep -q "^kept: $data/Talvex/$user holds data: $userFiles files$" "$work/uninstall.out"
check "the account's own folder is named with its count of files" \
  grep -qx "kept: $HOME/.Talvex holds the data of root: $homeFiles files" "$work/uninstall.out"
check "... saying what it counts meanwhile" \
  grep -qx "counting the files kept in $HOME/.Talvex: 50000 so far" "$work/uninstall.out"
check "... and nothing else of the test's folders" [ "$(grep -c "^kept: $work/" "$work/uninstall.out")" -eq 4 ]
check "... nor of the machine's accounts" [ "$(grep -c "^kept: " "$work/uninstall.out")" -eq 4 ]
rm -f "$prefix/bin/extra" "$autostart/other.desktop"
check "a second uninstall finds nothing to do" uninstall "$prefix" "$data" "$applications" "$autostart"
check "... and removes the folders left empty" [ ! -e "$prefix" -a ! -e "$autostart" ]
check "... and still records the common folder it made, which holds the configuration" \
  grep -qx "$data" "$data/Talvex/install_folders.txt"
rm -r "${data:?}/Talvex/$user"
check "a third uninstall, once the data is gone, finds nothing to do" \
  uninstall "$prefix" "$data" "$applications" "$autostart"
check "... and removes the common folder the installation made" [ ! -e "$data" ]

[ "$failures" -eq 0 ]
