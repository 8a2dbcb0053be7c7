/* Slots for the relocation self-check: each table names the same targets, one in
 * every loaded part of the image (code, read-only data, start-up code, data,
 * zero-filled data, the end), some with an addend. The kernel image adds one delta
 * to all of them; the link tables hold the link-time targets as absolute symbols,
 * which no relocation touches. Slot 0 of the 64-bit table is read by the head. */

#define KP_MAP_OFFSET 0xffffffff80000000

  .section .data.kp_relocs, "aw"
  .balign 8
  .globl kp_slots64, kp_links64, kp_slots64_count
kp_slots64:
  .quad _text
  .quad kp_release
  .quad kp_init_marker
  .quad kp_data_marker
  .quad kp_bss_marker
  .quad _end
  .quad kp_release + 3
kp_slots64_end:
kp_links64:
  .quad kp_link_text
  .quad kp_link_release
  .quad kp_link_init
  .quad kp_link_data
  .quad kp_link_bss
  .quad kp_link_end
  .quad kp_link_release + 3
kp_slots64_count:
  .quad (kp_slots64_end - kp_slots64) / 8

/* Sign-extended 32-bit slots (R_X86_64_32S). */
  .globl kp_slots32s, kp_links32s, kp_slots32s_count
  .balign 8
kp_slots32s:
  .irp target, _text, kp_release, kp_init_marker, kp_data_marker, kp_bss_marker, _end, kp_data_marker+8
  .reloc ., R_X86_64_32S, \target
  .long 0
  .endr
kp_slots32s_end:
  .balign 8
kp_links32s:
  .quad kp_link_text, kp_link_release, kp_link_init, kp_link_data, kp_link_bss, kp_link_end, kp_link_data + 8
kp_slots32s_count:
  .quad (kp_slots32s_end - kp_slots32s) / 4

/* Zero-extended 32-bit slots (R_X86_64_32) holding offsets into the kernel window. */
  .globl kp_slots32, kp_links32, kp_slots32_count
  .balign 8
kp_slots32:
  .irp target, _text, kp_release, kp_init_marker, kp_data_marker, kp_bss_marker, _end
  .long \target - KP_MAP_OFFSET
  .endr
kp_slots32_end:
  .balign 8
kp_links32:
  .quad kp_link_text, kp_link_release, kp_link_init, kp_link_data, kp_link_bss, kp_link_end
kp_slots32_count:
  .quad (kp_slots32_end - kp_slots32) / 4

  .globl kp_data_marker
kp_data_marker:
  .quad 0x6b705f64617461  /* "kp_data" */
  .quad 0

  .bss
  .balign 8
  .globl kp_bss_marker
kp_bss_marker:
  .skip 16

  .section .init.text, "ax"
  .globl kp_init_marker
kp_init_marker:
  ret

  .section .note.GNU-stack, "", @progbits
