// The memory options of the command line that limit KASLR: "memmap=", "mem=",
// "hugepagesz=" and "hugepages=".
#pragma once

#include "kernel/boot/kaslr-state.h"

namespace zorva {

// Parses a writable copy of the command line into s: "memmap=" regions become avoided
// ranges 4 to 7 (more set memmap_too_large), size-only "memmap=" and "mem=" lower the
// memory limit, and "hugepagesz=1G" followed by "hugepages=N" keeps N whole 1 GiB pages.
// A bare "--" and a "mem=" of 0 end the parse.
void kaslr_parse_options(kaslr_state &s, char *args);

// One "memmap=" value: comma-separated entries of size, then "#", "$" or "!" and a start
// (a region), "@" and a start (ignored), or nothing (a limit).
void kaslr_parse_memmap(kaslr_state &s, char *value);

}  // namespace zorva
