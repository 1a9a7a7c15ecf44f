#!/bin/sh
# Stand-in for the service program. Every call appends "<pid> <arguments>" to
# calls.log beside it and "<pid> <working folder>" to folders.log. "stop" asks
# the running one to end by creating stop.request; a running one (any other
# call) echoes a few lines, waits for $FAKE_STOP_FILE (default: stop.request
# beside it) or for its folder to go, takes $FAKE_STOP_DELAY seconds to shut
# down and logs "<pid> ended cleanly". With $FAKE_EXIT_AT_ONCE it ends at once with that code
# after one error line, as a service that cannot write its folder does, or,
# with $FAKE_EXIT_LINES, after those lines (printf %b) on its output, then
# $FAKE_EXIT_AFTER seconds, and by the signal $FAKE_EXIT_SIGNAL when set. After
# a stop it ends with $FAKE_STOP_EXIT (default 0). With $FAKE_EXIT_FIRST set
# only the first such call ends at once (exited-once beside it marks it).
# With $FAKE_LOCK_HELPER a running one first takes the service lock of
# $HOME/.Talvex through that program, as the real service does.
if [ -n "$FAKE_LOCK_HELPER" ] && [ -z "$FAKE_LOCKED" ] && [ "$1" != stop ]; then
    FAKE_LOCKED=1 exec "$FAKE_LOCK_HELPER" "$HOME/.Talvex" "$0" "$@"
fi
here=$(dirname "$0")
echo "$$ $*" 2>/dev/null >> "$here/calls.log"
echo "$$ $(pwd)" 2>/dev/null >> "$here/folders.log"
if [ "$1" = stop ]; then
    touch "$here/stop.request"
    exit 0
fi
if [ -n "$FAKE_EXIT_FIRST" ] && [ -e "$here/exited-once" ]; then
    FAKE_EXIT_AT_ONCE=
fi
if [ -n "$FAKE_EXIT_FIRST" ]; then
    touch "$here/exited-once"
fi
if [ -n "$FAKE_EXIT_AT_ONCE" ] && [ -n "$FAKE_EXIT_LINES" ]; then
    printf '%b' "$FAKE_EXIT_LINES"
    sleep "${FAKE_EXIT_AFTER:-0}"
    if [ -n "$FAKE_EXIT_SIGNAL" ]; then
        ulimit -c 0
        kill -s "$FAKE_EXIT_SIGNAL" $$
    fi
    exit "$FAKE_EXIT_AT_ONCE"
fi
if [ -n "$FAKE_EXIT_AT_ONCE" ]; then
    echo "Can not write file \`log.conf\`" >&2
    exit "$FAKE_EXIT_AT_ONCE"
fi
stopfile=${FAKE_STOP_FILE:-$here/stop.request}
echo "service output line"
printf 'second line\r\n'
echo "to error output" >&2
while [ ! -e "$stopfile" ] && [ -d "$here" ]; do sleep 0.05; done
rm -f "$stopfile" 2>/dev/null
sleep "${FAKE_STOP_DELAY:-0}"
echo "$$ ended cleanly" 2>/dev/null >> "$here/calls.log"
exit "${FAKE_STOP_EXIT:-0}"
