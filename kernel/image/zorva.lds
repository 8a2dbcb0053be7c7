/* The protected-mode part of the kernel image: one position-independent ELF64 link whose
   addresses are the image's file offsets (and relative virtual addresses), from the
   32-bit start at 0x5000. tools/mkzorva joins it with the real-mode part. */
OUTPUT_FORMAT("elf64-x86-64")
OUTPUT_ARCH(i386:x86-64)
ENTRY(head64_entry)

SECTIONS
{
	/* The two boot-protocol starts and the payload sit at fixed offsets. */
	.head.text32 0x5000 : { _head = .; KEEP(*(.head.text32)) }
	.head.text64 0x5200 : { KEEP(*(.head.text64)) }
	.payload 0x52cc : { z_payload_start = .; KEEP(*(.payload)) z_payload_end = .; }

	/* Code of the boot path and the EFI entries; relocated_entry leads. */
	.text ALIGN(64) : {
		_text = .;
		KEEP(*(.text.relocated))
		*(.text .text.*)
		_etext = .;
	}
	.rodata ALIGN(16) : {
		_rodata = .;
		*(.rodata .rodata.*)
		_erodata = .;
	}
	.got : { *(.got) *(.got.plt) }
	.rela.dyn : { *(.rela.*) *(.rela.dyn) }

	/* Stored data starts a PE section of its own. */
	.data ALIGN(4096) : {
		_data = .;
		*(.data .data.*)
		_edata = .;
	}

	/* In memory only: the boot stack, zero-initialised data and the page-table area. */
	.bss ALIGN(4096) (NOLOAD) : {
		_bss = .;
		boot_stack = .;
		. += 0x4000;
		boot_stack_end = .;
		*(.bss .bss.*)
		*(COMMON)
		. = ALIGN(4096);
		_ebss = .;
	}
	.pgtable ALIGN(4096) (NOLOAD) : {
		_pgtable = .;
		. += 32 * 4096;
		_epgtable = .;
		/* Top-level table of the paging-mode switch. */
		paging_switch_page = .;
		. += 4096;
	}
	_end = .;

	/DISCARD/ : {
		*(.interp) *(.dynsym) *(.dynstr) *(.hash) *(.gnu.hash) *(.dynamic)
		*(.note*) *(.comment) *(.eh_frame) *(.eh_frame_hdr)
	}
}

ASSERT(head32_entry == 0x5000, "the 32-bit start must be at 0x5000");
ASSERT(head64_entry == 0x5200, "the 64-bit start must be at 0x5200");
ASSERT(SIZEOF(.head.text32) <= 0x200, "the 32-bit start overlaps the 64-bit start");
ASSERT(SIZEOF(.head.text64) <= 0xcc, "the 64-bit start overlaps the payload");
ASSERT(SIZEOF(.rela.dyn) == 0, "dynamic relocations left: the protected-mode part must be position-independent");
ASSERT(SIZEOF(.got) == 0, "GOT entries left: the protected-mode part must be position-independent");
