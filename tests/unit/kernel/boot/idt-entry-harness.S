// Raises a fake exception on the host: builds the processor's 64-bit interrupt frame (and
// an error code) on the current stack with chosen register values and jumps to a boot IDT
// entry stub; the stub's iretq comes back here in user mode, where the registers are
// stored again. Lets a test watch the stub save, pass and restore everything.
//
// void idt_harness_raise(void (*entry)(), uint64_t regs[15], int64_t error_code)
//   regs: rax rbx rcx rdx rsi rdi rbp r8 r9 r10 r11 r12 r13 r14 r15, in and out;
//   error_code < 0: the stub pushes its own (the NMI entry).
// idt_harness_frame_rip and idt_harness_frame_rsp: what the frame held.

	.data
	.p2align 3
	.globl	idt_harness_frame_rip, idt_harness_frame_rsp, idt_harness_rsp_after
idt_harness_frame_rip:	.quad	0
idt_harness_frame_rsp:	.quad	0
idt_harness_rsp_after:	.quad	0
regs_ptr:		.quad	0
entry_ptr:		.quad	0
saved_rsp:		.quad	0
scratch:		.quad	0

	.text
	.globl	idt_harness_raise
	.type	idt_harness_raise, @function
idt_harness_raise:
	pushq	%rbx
	pushq	%rbp
	pushq	%r12
	pushq	%r13
	pushq	%r14
	pushq	%r15
	movq	%rdi, entry_ptr(%rip)
	movq	%rsi, regs_ptr(%rip)
	movq	%rsp, saved_rsp(%rip)
	// A stack of 8 modulo 16 after the frame, as the processor leaves it: the stub has to
	// realign it before it calls C++.
	andq	$-16, %rsp
	movq	%rsp, idt_harness_frame_rsp(%rip)
	leaq	1f(%rip), %rax
	movq	%rax, idt_harness_frame_rip(%rip)
	subq	$8, %rsp			// SS
	movq	$0, (%rsp)
	movw	%ss, (%rsp)
	pushq	idt_harness_frame_rsp(%rip)	// RSP
	pushfq					// RFLAGS
	subq	$8, %rsp			// CS
	movq	$0, (%rsp)
	movw	%cs, (%rsp)
	pushq	idt_harness_frame_rip(%rip)	// RIP
	testq	%rdx, %rdx
	js	2f
	pushq	%rdx				// the error code
2:	movq	regs_ptr(%rip), %rdi
	movq	0(%rdi), %rax
	movq	8(%rdi), %rbx
	movq	16(%rdi), %rcx
	movq	24(%rdi), %rdx
	movq	32(%rdi), %rsi
	movq	48(%rdi), %rbp
	movq	56(%rdi), %r8
	movq	64(%rdi), %r9
	movq	72(%rdi), %r10
	movq	80(%rdi), %r11
	movq	88(%rdi), %r12
	movq	96(%rdi), %r13
	movq	104(%rdi), %r14
	movq	112(%rdi), %r15
	pushq	entry_ptr(%rip)
	movq	40(%rdi), %rdi			// rdi last
	ret					// to the entry stub
1:	movq	%rsp, idt_harness_rsp_after(%rip)
	movq	%rdi, scratch(%rip)
	movq	regs_ptr(%rip), %rdi
	movq	%rax, 0(%rdi)
	movq	%rbx, 8(%rdi)
	movq	%rcx, 16(%rdi)
	movq	%rdx, 24(%rdi)
	movq	%rsi, 32(%rdi)
	movq	%rbp, 48(%rdi)
	movq	%r8, 56(%rdi)
	movq	%r9, 64(%rdi)
	movq	%r10, 72(%rdi)
	movq	%r11, 80(%rdi)
	movq	%r12, 88(%rdi)
	movq	%r13, 96(%rdi)
	movq	%r14, 104(%rdi)
	movq	%r15, 112(%rdi)
	movq	scratch(%rip), %rax
	movq	%rax, 40(%rdi)
	movq	saved_rsp(%rip), %rsp
	popq	%r15
	popq	%r14
	popq	%r13
	popq	%r12
	popq	%rbp
	popq	%rbx
	ret
	.size	idt_harness_raise, . - idt_harness_raise

	.section .note.GNU-stack, "", @progbits
