// The 64-bit start (file offset 0x5200, 0x200 after the 32-bit start): entered in 64-bit
// mode with an identity map of the image, the buffer [output, output + init_size), the
// boot parameters and the command line; RSI = boot_params. It moves the image to the top
// of the buffer, so that the kernel proper can be unpacked from the buffer's start, and
// continues in the copy at relocated_entry.
#include "kernel/boot/head-defs.h"

// The 32-bit start, 0x200 before this one: offsets below count from it.
#define HEAD_START (head64_entry - 0x200)

	.section .head.text64, "ax"
	.code64
	.globl	head64_entry
	.hidden	head64_entry
	.type	head64_entry, @function
head64_entry:
	cld
	cli
	xorl	%eax, %eax
	movl	%eax, %ds
	movl	%eax, %es
	movl	%eax, %ss
	movl	%eax, %fs
	movl	%eax, %gs

	// RBP: run-time start; R12: output, the start rounded up to kernel_alignment and at
	// least 16 MiB; RBX: the copy target, where the moved image ends at output + init_size.
	leaq	head32_entry(%rip), %rbp
	movl	BP_KERNEL_ALIGNMENT(%rsi), %eax
	leaq	-1(%rbp,%rax), %r12
	negq	%rax
	andq	%rax, %r12
	movl	$BOOT_MIN_OUTPUT, %eax
	cmpq	%rax, %r12
	cmovbq	%rax, %r12
	movl	BP_INIT_SIZE(%rsi), %ebx
	addq	%r12, %rbx
	subq	$(_end - HEAD_START), %rbx
	leaq	(boot_stack_end - HEAD_START)(%rbx), %rsp

	// The GDT register image holds the table's offset from itself until now.
	leaq	boot_gdt64(%rip), %rax
	addq	%rax, 2(%rax)
	lgdt	(%rax)
	pushq	$BOOT_CS64
	leaq	1f(%rip), %rax
	pushq	%rax
	lretq
1:
	movq	%rsi, %r14			// R14: boot_params from here on
	movq	%rsi, %rdi
	leaq	(paging_switch_page - HEAD_START)(%rbx), %rsi
	call	head64_prepare
	pushq	$0
	popfq

	// Move everything up to the zero-initialised data, 8 bytes at a time from the top
	// down: the target never lies below the source.
	leaq	(_bss - HEAD_START - 8)(%rbp), %rsi
	leaq	(_bss - HEAD_START - 8)(%rbx), %rdi
	movq	%rsi, %rcx
	subq	%rbp, %rcx
	shrq	$3, %rcx
	incq	%rcx
	std
	rep movsq
	cld
	leaq	(relocated_entry - HEAD_START)(%rbx), %rax
	jmpq	*%rax
	.size	head64_entry, . - head64_entry

// Runs in the copy, with R14 = boot_params and R12 = output: both stay in registers while
// the zero-initialised data, the boot stack included, is cleared.
	.section .text.relocated, "ax"
	.globl	relocated_entry
	.hidden	relocated_entry
	.type	relocated_entry, @function
relocated_entry:
	leaq	boot_gdt64(%rip), %rax
	leaq	boot_gdt(%rip), %rdx
	movq	%rdx, 2(%rax)
	lgdt	(%rax)
	leaq	_bss(%rip), %rdi
	leaq	_ebss(%rip), %rcx
	subq	%rdi, %rcx
	shrq	$3, %rcx
	xorl	%eax, %eax
	rep stosq
	leaq	boot_stack_end(%rip), %rsp
	movq	%r14, %rdi
	movq	%r12, %rsi
	call	relocated_main
1:	hlt
	jmp	1b
	.size	relocated_entry, . - relocated_entry

// The boot GDT. The 64-bit GDT register image holds the table's offset from the image
// itself until the 64-bit start makes it absolute; the 32-bit start keeps its register
// image in the null descriptor.
	.data
	.balign	16
	.globl	boot_gdt64
	.hidden	boot_gdt64
boot_gdt64:
	.word	boot_gdt_end - boot_gdt - 1
	.quad	boot_gdt - boot_gdt64
	.balign	16
	.globl	boot_gdt
	.hidden	boot_gdt
boot_gdt:
	.word	boot_gdt_end - boot_gdt - 1	// 0x00 null
	.long	0
	.word	0
	.quad	0x00cf9a000000ffff		// 0x08 32-bit code
	.quad	0x00af9a000000ffff		// 0x10 64-bit code
	.quad	0x00cf92000000ffff		// 0x18 data
	.quad	0x0080890000000000		// 0x20 TSS (base 0, limit 0)
	.quad	0				// 0x28 its upper half
boot_gdt_end:

	.section .note.GNU-stack, "", @progbits
