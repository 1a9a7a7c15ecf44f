#!/bin/sh
# Stand-in for the administration GUI: logs its start to control.log beside it
# and runs until control.quit appears there (or the folder goes).
here=$(dirname "$0")
echo "$$ $*" >> "$here/control.log"
while [ ! -e "$here/control.quit" ] && [ -d "$here" ]; do sleep 0.05; done
rm -f "$here/control.quit"
