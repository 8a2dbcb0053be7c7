#!/bin/sh
# The host tools' command lines: a folder where a file is read is reported and exits 1
# (never aborts), and a usage error names the option that is wrong or missing (exit 2).
# Arguments: the elf2pe, mkzorva, ukify and zorva-relocs programs.
set -u
elf2pe=$1 mkzorva=$2 ukify=$3 relocs=$4
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
status=0
# check NAME EXPECTED-STATUS EXPECTED-TEXT COMMAND...
check() {
  name=$1 want=$2 text=$3
  shift 3
  "$@" >"$dir/out" 2>&1
  rc=$?
  if [ "$rc" -ne "$want" ] || ! grep -qF -- "$text" "$dir/out"; then
    echo "$name: exit status $rc (want $want), no \"$text\" in:"
    cat "$dir/out"
    status=1
  fi
}
folder="cannot read $dir: is a directory"
check elf2pe 1 "$folder" "$elf2pe" --sbat "$dir" --version 1 "$dir" "$dir/x.efi"
check mkzorva 1 "$folder" "$mkzorva" --check "$dir"
check ukify 1 "$folder" "$ukify" --stub "$dir" --section .cmdline="$dir" -o "$dir/x.efi"
check zorva-relocs 1 "$folder" "$relocs" --out "$dir/p" --constants "$dir/c" "$dir"

check zorva-relocs 2 "unknown option '--bogus'" "$relocs" --bogus
check zorva-relocs 2 "--out needs a file name" "$relocs" --out
check zorva-relocs 2 "no --out given" "$relocs" --constants c k.elf
check zorva-relocs 2 "no --constants given" "$relocs" --out p k.elf
check zorva-relocs 2 "no kernel file given" "$relocs" --out p --constants c
exit $status
