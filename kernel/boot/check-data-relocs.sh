#!/usr/bin/env bash
# check-data-relocs.sh READELF ARCHIVE: fails when a member of ARCHIVE has an absolute
# 64-bit relocation (R_X86_64_64) in a data section (.data*, .rodata*, .bss*, .init_array
# and the like); debug sections are allowed their absolute relocations.
set -euo pipefail
readelf=$1 archive=$2
"$readelf" -r "$archive" | awk '
  /^File: /               { file = $2 }
  /^Relocation section /  { sec = $3; gsub(/\047/, "", sec); next }
  /R_X86_64_64/ && sec !~ /^\.rela\.debug/ { print file ": " sec ": " $0; bad = 1 }
  END { if (bad) { print "absolute pointers in static data"; exit 1 } print "no absolute pointers in static data" }'
