/* The test kernel proper: linked at physical 16 MiB and virtual 0xffffffff81000000.
 * Four loaded segments, each 2 MiB aligned: code (which starts with the entry),
 * read-only data, start-up code (the second code range) and data with the
 * zero-filled part at the end. The entry point is a physical address. */

KP_MAP_OFFSET = 0xffffffff80000000;
KP_LINK_VIRT = 0xffffffff81000000;

ENTRY(kp_entry_phys)

PHDRS {
  text PT_LOAD FLAGS(5);
  rodata PT_LOAD FLAGS(4);
  init PT_LOAD FLAGS(5);
  data PT_LOAD FLAGS(6);
}

SECTIONS {
  . = KP_LINK_VIRT;
  _text = .;
  .text : AT(ADDR(.text) - KP_MAP_OFFSET) {
    KEEP(*(.head.text))
    *(.text .text.*)
  } :text
  _etext = .;

  . = ALIGN(0x1000);
  .rodata : AT(ADDR(.rodata) - KP_MAP_OFFSET) {
    *(.rodata .rodata.*)
  } :rodata

  . = ALIGN(0x1000);
  .init.text : AT(ADDR(.init.text) - KP_MAP_OFFSET) {
    *(.init.text .init.text.*)
  } :init

  . = ALIGN(0x1000);
  .data : AT(ADDR(.data) - KP_MAP_OFFSET) {
    *(.data .data.*)
  } :data

  . = ALIGN(0x1000);
  __bss_start = .;
  .bss (NOLOAD) : AT(ADDR(.bss) - KP_MAP_OFFSET) {
    *(.bss .bss.*)
    *(COMMON)
    . = ALIGN(0x1000);
  } :data
  _end = .;

  kp_entry_phys = kp_entry - KP_MAP_OFFSET;

  /* Link-time addresses of the relocation self-check's targets, as absolute
   * symbols: slots that hold them are not relocated. */
  kp_link_text = ABSOLUTE(_text);
  kp_link_release = ABSOLUTE(kp_release);
  kp_link_init = ABSOLUTE(kp_init_marker);
  kp_link_data = ABSOLUTE(kp_data_marker);
  kp_link_bss = ABSOLUTE(kp_bss_marker);
  kp_link_end = ABSOLUTE(_end);

  /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) }
}
