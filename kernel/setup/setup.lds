/* The real-mode part of the kernel image: boot sector and setup sectors, linked at 0 so
   that link addresses equal file offsets (and offsets in the setup's segment). The image
   assembler pads it to 0x5000. */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(setup_start)

SECTIONS
{
	.bstext 0 : { KEEP(*(.bstext)) }
	.header 0x1f1 : { KEEP(*(.header)) }
	.entrytext 0x26c : { KEEP(*(.entrytext)) }
	.text : { *(.text .text.*) }
	setup_code_end = .;
	/* Tables and the writable data (the boot GDT among it). */
	.data : ALIGN(16) { *(.rodata .rodata.[^s]* .data .data.*) }
	setup_data_end = .;

	.compat 0x4000 : { KEEP(*(.compat)) }
	/* The strings, between the .compat table and the version text. */
	.rodata 0x4020 : { *(.rodata.*) }
	setup_rodata_end = .;
	.kernel_version 0x4500 : { KEEP(*(.kernel_version)) }
	setup_version_end = .;
	.signature 0x4678 : { KEEP(*(.signature)) }

	/* In memory only: from the end of the signature up to setup_end, where the heap
	   starts. setup_start clears it. */
	.bss 0x4680 (NOLOAD) : { setup_bss_start = .; *(.bss .bss.*) *(COMMON) . = ALIGN(4); }
	setup_bss_end = .;
	setup_end = 0x5a00;

	/DISCARD/ : { *(.note*) *(.comment) *(.eh_frame) }
}

ASSERT(SIZEOF(.bstext) == 0x1f1, "boot sector contents must end at the header");
ASSERT(SIZEOF(.header) == 123, "setup_header must be 123 bytes");
ASSERT(setup_start == 0x26c, "the jump at 0x200 leads to 0x26c");
ASSERT(setup_data_end <= 0x4000, "the setup's code and data overlap .compat");
ASSERT(setup_rodata_end <= 0x4500, "the setup's strings overlap the version text");
ASSERT(setup_version_end <= 0x4678, "version text overlaps the setup signature");
ASSERT(setup_bss_end <= setup_end, "setup data beyond setup_end");
