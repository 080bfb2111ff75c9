#!/bin/sh
# Stands in for openocd in the flash target's test: prints each argument it
# gets on a line of its own, between < and >.
for a in "$@"; do printf '<%s>\n' "$a"; done
