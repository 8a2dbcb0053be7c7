// The kernel command-line options that concern the EFI stub, and their parser. Every
// other word of the command line is left for the kernel proper.
#pragma once

#include <cstdint>

#include "efi/efi.h"

namespace zorva {

struct StubOptions {
  bool nokaslr;      // "nokaslr": fixed placement, loadflags bit 0x02 stays clear
  bool noinitrd;     // "noinitrd": the stub loads no initrd
  bool no5lvl;       // "no5lvl": enter the kernel proper with 4-level paging
  int32_t mem_encrypt;  // "mem_encrypt=": 0 unset, 1 on, -1 off
  bool nochunk;      // efi=nochunk: "initrd=" files are read in one piece
  bool novamap;      // efi=novamap: recorded only
  bool disable_early_pci_dma;  // efi=disable_early_pci_dma / no_disable_early_pci_dma
};
// The efi=nosoftreserve item lives in zorva::nosoftreserve (kernel/boot/soft-reserve.h),
// which the placement code of both boot paths reads.

// Zero-initialised: everything off until the parser runs.
extern StubOptions stub_options;

// Applies the stub's options of an 8-bit command line (at most its first 2047 bytes are
// looked at). A null line is no options. Returns EFI_SUCCESS, or the status of the
// failed pool allocation for the working copy.
[[nodiscard]] EFI_STATUS stub_parse_options(const char *cmdline);

}  // namespace zorva
