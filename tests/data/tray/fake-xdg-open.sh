#!/bin/sh
# Stand-in for the desktop's handler: records what it was asked to open.
echo "$*" >> "$(dirname "$0")/opened.log"
