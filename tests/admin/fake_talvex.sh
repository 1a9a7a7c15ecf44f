#!/bin/sh
# Stands in for the service program: records its arguments and standard
# input, writes FAKE_TALVEX_ERROR into the error file and ends with
# FAKE_TALVEX_EXIT.
printf '%s\n' "$@" > "$HOME/talvex-args.txt"
cat > "$HOME/talvex-stdin.txt"
for a in "$@"; do
  case "$a" in
    --errorfile=*) errorfile="${a#--errorfile=}" ;;
  esac
done
if [ -n "$FAKE_TALVEX_ERROR" ] && [ -n "$errorfile" ]; then
  printf '%s\n' "$FAKE_TALVEX_ERROR" > "$errorfile"
fi
exit "${FAKE_TALVEX_EXIT:-0}"
