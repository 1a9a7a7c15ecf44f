#!/bin/sh
# Stands in for the service program: records its arguments, standard input
# and working folder, writes FAKE_TALVEX_ERROR into the error file and ends
# with FAKE_TALVEX_EXIT; with FAKE_TALVEX_STAY it first runs, as a started
# service does, until $HOME/talvex.stop appears (and takes it away) or HOME
# is gone.
printf '%s\n' "$@" > "$HOME/talvex-args.txt"
cat > "$HOME/talvex-stdin.txt"
pwd > "$HOME/talvex-cwd.txt"
for a in "$@"; do
  case "$a" in
    --errorfile=*) errorfile="${a#--errorfile=}" ;;
  esac
done
if [ -n "$FAKE_TALVEX_ERROR" ] && [ -n "$errorfile" ]; then
  printf '%s\n' "$FAKE_TALVEX_ERROR" > "$errorfile"
fi
if [ -n "$FAKE_TALVEX_STAY" ]; then
  while [ ! -e "$HOME/talvex.stop" ] && [ -d "$HOME" ]; do sleep 0.05; done
  rm -f "$HOME/talvex.stop"
fi
exit "${FAKE_TALVEX_EXIT:-0}"
