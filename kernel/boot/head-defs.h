// Values the heads (assembly) and their C++ steps share.
#pragma once

// boot_params offsets the heads read.
#define BP_SCRATCH_END 0x1e8      // end of the one-word scratch stack
#define BP_KERNEL_ALIGNMENT 0x230
#define BP_INIT_SIZE 0x260

// Selectors of the boot GDT.
#define BOOT_CS32 0x08
#define BOOT_CS64 0x10
#define BOOT_DS 0x18
#define BOOT_TSS 0x20

#define BOOT_MIN_OUTPUT 0x1000000  // the lowest output address: 16 MiB
#define BOOT_HEAD_TABLES_PAGES 6

#define CR0_BOOT 0x80050033  // PG, AM, WP, NE, ET, MP, PE
#define CR4_PAE 0x20
#define CR4_KEEP 0x1060      // PAE, MCE and LA57 survive the 64-bit head
#define MSR_EFER 0xc0000080
#define EFER_LME_BIT 8
