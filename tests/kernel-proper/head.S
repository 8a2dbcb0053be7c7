/* Entry of the test kernel proper.
 *
 * The kernel image jumps here at the physical entry address, in 64-bit mode with an
 * identity map of at least the image, RSI = boot_params, nothing pushed. The C++
 * part is built for the kernel code model (absolute addresses of its virtual link
 * map), so before it runs the head builds its own page tables: an identity map of
 * low physical memory (512 GiB with 1 GiB pages, else 64 GiB with 2 MiB pages) and
 * the kernel window at 0xffffffff80000000, where the image appears at the virtual
 * address its relocated slots name. The first 64-bit slot of the relocation
 * self-check holds the run-time virtual address of _text; the C++ part then checks
 * that every other slot moved by the same amount.
 */

#define KP_LINK_VIRT  0xffffffff81000000
#define KP_MAP_OFFSET 0xffffffff80000000
#define KP_WINDOW_END 0xffffffffc0000000  /* the window is PDPT entry 510 */
#define PTE_TABLE     0x03                /* present, writable */
#define PTE_LEAF      0x83                /* present, writable, large page */
#define IDENT_PDS     64                  /* 2 MiB identity: 64 GiB */
#define COM1          0x3f8
#define DEBUG_EXIT    0xf4

  .section .head.text, "ax"
  .code64
  .globl kp_entry
kp_entry:
  cli
  cld
  lea kp_entry(%rip), %r12             /* where we were entered (physical) */
  mov %rsi, %r13                       /* boot_params */
  mov %cr3, %r14                       /* page tables we were handed */
  lea kp_stack_top(%rip), %rsp         /* physical for now; no stack was given */
  lea _text(%rip), %r15                /* physical base of the image */
  mov kp_slots64(%rip), %rbp           /* relocated: virtual base of the image */

  mov $1, %edi                         /* physical base not 2 MiB aligned */
  test $0x1fffff, %r15d
  jnz kp_early_failure
  mov $2, %edi                         /* virtual base outside the kernel window */
  test $0x1fffff, %ebp
  jnz kp_early_failure
  movabs $KP_LINK_VIRT, %rax
  cmp %rax, %rbp
  jb kp_early_failure
  lea _end(%rip), %rcx
  sub %r15, %rcx
  mov %rbp, %rax
  add %rcx, %rax
  jc kp_early_failure
  movabs $KP_WINDOW_END, %rdx
  cmp %rdx, %rax
  ja kp_early_failure

  /* The kernel image does not clear the zero-filled part: do it now. */
  lea __bss_start(%rip), %rdi
  lea _end(%rip), %rcx
  sub %rdi, %rcx
  xor %eax, %eax
  rep stosb

  /* Identity map; r9 = its end. */
  xor %r8d, %r8d
  mov $0x80000000, %eax
  cpuid
  cmp $0x80000001, %eax
  jb 1f
  mov $0x80000001, %eax
  cpuid
  bt $26, %edx                         /* 1 GiB pages */
  setc %r8b
1:
  lea kp_pt_pdpt_ident(%rip), %rdi
  test %r8d, %r8d
  jz 3f
  xor %ecx, %ecx
  mov $PTE_LEAF, %eax
2:
  mov %rax, (%rdi,%rcx,8)
  add $0x40000000, %rax
  inc %ecx
  cmp $512, %ecx
  jb 2b
  movabs $(512 << 30), %r9
  jmp 6f
3:
  lea kp_pt_pd_ident(%rip), %rsi
  xor %ecx, %ecx
4:
  lea PTE_TABLE(%rsi), %rax
  mov %rax, (%rdi,%rcx,8)
  add $4096, %rsi
  inc %ecx
  cmp $IDENT_PDS, %ecx
  jb 4b
  lea kp_pt_pd_ident(%rip), %rsi
  xor %ecx, %ecx
  mov $PTE_LEAF, %eax
5:
  mov %rax, (%rsi,%rcx,8)
  add $0x200000, %rax
  inc %ecx
  cmp $(IDENT_PDS * 512), %ecx
  jb 5b
  movabs $(IDENT_PDS << 30), %r9
6:
  /* The instruction after the CR3 write is still fetched through the identity map. */
  mov $3, %edi
  lea _end(%rip), %rax
  cmp %r9, %rax
  ja kp_early_failure

  /* Kernel window: 2 MiB pages from the virtual base onto the physical base. */
  lea kp_pt_pd_kernel(%rip), %rdi
  mov %rbp, %rax
  movabs $KP_MAP_OFFSET, %rdx
  sub %rdx, %rax
  shr $21, %rax
  lea _end(%rip), %rcx
  sub %r15, %rcx
  add $0x1fffff, %rcx
  shr $21, %rcx
  lea PTE_LEAF(%r15), %rdx
7:
  mov %rdx, (%rdi,%rax,8)
  add $0x200000, %rdx
  inc %rax
  dec %rcx
  jnz 7b
  lea kp_pt_pdpt_kernel(%rip), %rdi
  lea (kp_pt_pd_kernel + PTE_TABLE)(%rip), %rax
  mov %rax, (510 * 8)(%rdi)

  /* Top level: entry 0 identity, entry 511 the kernel window. With 5-level paging
   * both top entries lead to one fourth-level table holding the two. */
  lea (kp_pt_pdpt_ident + PTE_TABLE)(%rip), %rax
  lea (kp_pt_pdpt_kernel + PTE_TABLE)(%rip), %rdx
  mov %cr4, %rcx
  bt $12, %rcx
  jnc 8f
  lea kp_pt_l4(%rip), %rsi
  mov %rax, (%rsi)
  mov %rdx, (511 * 8)(%rsi)
  lea (kp_pt_l4 + PTE_TABLE)(%rip), %rax
  mov %rax, %rdx
8:
  lea kp_pt_top(%rip), %rdi
  mov %rax, (%rdi)
  mov %rdx, (511 * 8)(%rdi)
  mov %rdi, %cr3

  /* Continue in the kernel window. */
  mov %rbp, %rax
  sub %r15, %rax
  lea 9f(%rip), %rdx
  add %rax, %rdx
  jmp *%rdx
9:
  lea kp_stack_top(%rip), %rsp
  mov %r13, %rdi
  mov %r12, %rsi
  mov %r15, %rdx
  mov %rbp, %rcx
  mov %r14, %r8
  xor %ebp, %ebp
  call kp_main
10:
  cli
  hlt
  jmp 10b

/* Placement the head cannot work with: edi = reason. Report on COM1 as far as
 * possible without the C++ part, then end QEMU with status 0x20 + reason. */
kp_early_failure:
  mov %edi, %ebx
  lea kp_text_early(%rip), %rsi
  call kp_early_puts
  lea '0'(%rbx), %eax
  call kp_early_putc
  mov $'\n', %al
  call kp_early_putc
  lea kp_text_end(%rip), %rsi
  call kp_early_puts
  lea 0x20(%rbx), %eax
  mov $DEBUG_EXIT, %dx
  outb %al, %dx
11:
  cli
  hlt
  jmp 11b

/* rsi = NUL-terminated text */
kp_early_puts:
  lodsb
  test %al, %al
  jz 1f
  call kp_early_putc
  jmp kp_early_puts
1:
  ret

/* al = byte; waits for the transmitter holding register to be empty */
kp_early_putc:
  mov %eax, %ecx
  mov $(COM1 + 5), %dx
1:
  inb %dx, %al
  test $0x20, %al
  jz 1b
  mov %ecx, %eax
  mov $COM1, %dx
  outb %al, %dx
  ret

/* Exception entries, 16 bytes apart: vector n at kp_exception_stubs + 16 n. Each
 * pushes an error code when the processor does not, then the vector. */
  .text
  .p2align 4
  .globl kp_exception_stubs
kp_exception_stubs:
  .irp n, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31
  .p2align 4
  .if (\n == 8) || (\n >= 10 && \n <= 14) || (\n == 17) || (\n == 21) || (\n == 29) || (\n == 30)
  .else
  pushq $0
  .endif
  pushq $\n
  jmp kp_exception_common
  .endr

kp_exception_common:
  mov (%rsp), %rdi                     /* vector */
  mov 8(%rsp), %rsi                    /* error code */
  mov 16(%rsp), %rdx                   /* interrupted RIP */
  mov %cr2, %rcx
  and $-16, %rsp
  call kp_exception
1:
  cli
  hlt
  jmp 1b

/* Texts that can be printed before the relocations are known to be right: they are
 * reached RIP-relative only. */
  .section .rodata.kp_text, "a"
  .globl kp_text_begin, kp_text_end, kp_text_status, kp_text_relocs_checked, kp_text_relocs_bad
  .globl kp_text_reloc_bad, kp_text_delta, kp_text_exception, kp_text_error_code, kp_text_rip, kp_text_cr2
  .globl kp_text_comma, kp_text_newline
kp_text_early:          .asciz "KP: begin\nKP: early_failure="
kp_text_begin:          .asciz "KP: begin\n"
kp_text_end:            .asciz "KP: end\n"
kp_text_status:         .asciz "KP: status="
kp_text_relocs_checked: .asciz "KP: relocs_checked="
kp_text_relocs_bad:     .asciz "KP: relocs_ok=0\n"
kp_text_reloc_bad:      .asciz "KP: reloc_bad="
kp_text_delta:          .asciz "KP: delta="
kp_text_exception:      .asciz "KP: exception="
kp_text_error_code:     .asciz "KP: error_code="
kp_text_rip:            .asciz "KP: rip="
kp_text_cr2:            .asciz "KP: cr2="
kp_text_comma:          .asciz ","
kp_text_newline:        .asciz "\n"

  .bss
  .balign 4096
kp_pt_top:         .skip 4096
kp_pt_l4:          .skip 4096
kp_pt_pdpt_ident:  .skip 4096
kp_pt_pdpt_kernel: .skip 4096
kp_pt_pd_kernel:   .skip 4096
kp_pt_pd_ident:    .skip (IDENT_PDS * 4096)
  .globl kp_pt_top
kp_stack:          .skip 16384
kp_stack_top:

  .section .note.GNU-stack, "", @progbits
