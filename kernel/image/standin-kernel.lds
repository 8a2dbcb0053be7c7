/* Stand-in kernel proper: physical 16 MiB, virtual 0xffffffff81000000, 2 MiB segments. */
OUTPUT_FORMAT("elf64-x86-64")
ENTRY(_start)
PHDRS { text PT_LOAD FLAGS(5); data PT_LOAD FLAGS(6); }
SECTIONS
{
	. = 0xffffffff81000000;
	.text : AT(0x1000000) { *(.text .text.*) } :text
	. = ALIGN(0x200000);
	.data : AT(ADDR(.data) - 0xffffffff80000000) { *(.data .data.*) } :data
	.bss : { *(.bss .bss.*) } :data
	/DISCARD/ : { *(.note*) *(.comment) *(.eh_frame) }
}
