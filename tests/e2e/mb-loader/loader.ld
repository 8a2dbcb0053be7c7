/* The multiboot test loader: linked high enough (8 MiB) that an image copied to 1 MiB and
   its decompression buffer from 16 MiB leave it and its modules alone. */
OUTPUT_FORMAT("elf32-i386")
ENTRY(loader_entry)
SECTIONS
{
	. = 0x800000;
	.text : { KEEP(*(.multiboot)) *(.text .text.*) }
	.rodata : { *(.rodata .rodata.*) }
	.data : { *(.data .data.*) }
	.bss : { *(.bss .bss.* COMMON) }
	/DISCARD/ : { *(.comment) *(.note*) *(.eh_frame) }
}
