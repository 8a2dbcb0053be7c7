// Entry stubs of the boot IDT. Each builds a pt_regs record (pt-regs.h) on the stack,
// calls its handler with the record and the error code, restores every register from the
// record (so a handler's changes take effect) and returns from the interrupt.

	.set	PT_REGS_ORIG_AX, 15 * 8

.macro	BOOT_EXCEPTION_ENTRY name, handler, push_error_code
	.section .text.\name, "ax"
	.globl	\name
	.hidden	\name
	.type	\name, @function
	.p2align 4
\name:
	.if \push_error_code
	pushq	$0			// no error code from the processor
	.endif
	pushq	%rdi
	pushq	%rsi
	pushq	%rdx
	pushq	%rcx
	pushq	%rax
	pushq	%r8
	pushq	%r9
	pushq	%r10
	pushq	%r11
	pushq	%rbx
	pushq	%rbp
	pushq	%r12
	pushq	%r13
	pushq	%r14
	pushq	%r15
	movq	%rsp, %rdi
	movq	PT_REGS_ORIG_AX(%rsp), %rsi
	// 21 saved words leave RSP at 8 modulo 16: realign for the C++ handler, keeping the
	// record's address in a register the handler preserves.
	movq	%rsp, %rbx
	andq	$-16, %rsp
	call	\handler
	movq	%rbx, %rsp
	popq	%r15
	popq	%r14
	popq	%r13
	popq	%r12
	popq	%rbp
	popq	%rbx
	popq	%r11
	popq	%r10
	popq	%r9
	popq	%r8
	popq	%rax
	popq	%rcx
	popq	%rdx
	popq	%rsi
	popq	%rdi
	addq	$8, %rsp		// the error code
	iretq
	.size	\name, . - \name
.endm

	BOOT_EXCEPTION_ENTRY page_fault_entry, boot_page_fault_handler, 0
	BOOT_EXCEPTION_ENTRY boot_nmi_entry, boot_nmi_handler, 1
	// #VC: the processor pushes the exit code as the error code.
	BOOT_EXCEPTION_ENTRY vc_stage1_entry, vc_handle_cpuid_no_ghcb, 0
	BOOT_EXCEPTION_ENTRY vc_stage2_entry, vc_handle_exception, 0

	.section .note.GNU-stack, "", @progbits
