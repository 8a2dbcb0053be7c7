/* corvane-stub, linked as a static PIE for elf2pe. The image is linked at 0 with its first
 * section at 0x1000 (the PE headers take the page below), so a PE RVA equals the ELF address.
 * Four page-aligned segments: text (RX), rodata (R), data with bss (RW), and the
 * dynamic-linking tables (R). elf2pe turns each of the first three into one PE section and
 * reads the R_X86_64_RELATIVE relocations through the dynamic table, so that last segment
 * must hold the dynamic-linking tables only: elf2pe leaves it out of the image. */

ENTRY(efi_main)

PHDRS
{
  text PT_LOAD FLAGS(5);      /* PF_R | PF_X */
  rodata PT_LOAD FLAGS(4);    /* PF_R */
  data PT_LOAD FLAGS(6);      /* PF_R | PF_W */
  dynrel PT_LOAD FLAGS(4);    /* PF_R */
  dynamic PT_DYNAMIC FLAGS(4);
}

SECTIONS
{
  /* The PE headers: the image's load address once relocated. */
  PROVIDE_HIDDEN(__ImageBase = 0);
  . = 0x1000;
  .text : {
    *(.text .text.*)
  } :text
  .plt : { *(.plt .plt.*) } :text

  . = ALIGN(0x1000);
  .rodata : {
    *(.rodata .rodata.*)
  } :rodata

  . = ALIGN(0x1000);
  .data : {
    *(.data .data.*)
  } :data
  /* Pointers in constant data need relocating, so they live with the data. */
  .data.rel.ro : { *(.data.rel.ro .data.rel.ro.*) } :data
  .got : { *(.got) } :data
  .got.plt : { *(.got.plt) } :data
  /* The stub has no global constructors: nothing would run them. */
  .init_array : { *(.init_array .init_array.* .ctors .ctors.*) } :data
  .fini_array : { *(.fini_array .fini_array.* .dtors .dtors.*) } :data
  /* elf2pe writes the zero-initialised data out as zeros inside .data. */
  .bss : {
    *(.bss .bss.*)
    *(COMMON)
  } :data

  . = ALIGN(0x1000);
  .dynamic : { *(.dynamic) } :dynrel :dynamic
  .rela.dyn : { *(.rela.dyn) } :dynrel
  .rela.plt : { *(.rela.plt) } :dynrel
  .dynsym : { *(.dynsym) } :dynrel
  .dynstr : { *(.dynstr) } :dynrel
  .hash : { *(.hash) } :dynrel
  .gnu.hash : { *(.gnu.hash) } :dynrel

  /DISCARD/ : {
    *(.eh_frame .eh_frame.* .eh_frame_hdr)
    *(.comment)
    *(.note .note.*)
    *(.interp)
  }
}

ASSERT(SIZEOF(.init_array) == 0 && SIZEOF(.fini_array) == 0,
       "corvane-stub: global constructors and destructors are not supported")
