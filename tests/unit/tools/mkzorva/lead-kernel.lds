/* The lead fixture's kernel proper: physical 16 MiB, virtual 0xffffffff81000000, a code
 * and a data segment, each 2 MiB aligned; the entry point is a physical address. */
OUTPUT_FORMAT("elf64-x86-64")
ENTRY(lead_entry_phys)
PHDRS { text PT_LOAD FLAGS(5); data PT_LOAD FLAGS(6); }
SECTIONS
{
	. = 0xffffffff81000000;
	.text : AT(0x1000000) { *(.text .text.*) } :text
	. = ALIGN(0x200000);
	.data : AT(ADDR(.data) - 0xffffffff80000000) { *(.data .data.*) } :data
	lead_entry_phys = _start - 0xffffffff80000000;
	/DISCARD/ : { *(.note*) *(.comment) *(.eh_frame) }
}
