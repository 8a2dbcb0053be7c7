// Host side of TDCALL for the wrappers of tdcall.S: a call of tdcall_host_module takes the
// instruction's place, stores every general register into a TdcallRegs record
// (cpu-seam.h), lets cpu_tdcall_host (the test's TDX module) read and rewrite them, and
// loads them all back. RSP and RBP come back unchanged, as across the real instruction.

	.set	R_RAX, 0
	.set	R_RCX, 8
	.set	R_RDX, 16
	.set	R_RBX, 24
	.set	R_RSI, 32
	.set	R_RDI, 40
	.set	R_R8, 48
	.set	R_R9, 56
	.set	R_R10, 64
	.set	R_R11, 72
	.set	R_R12, 80
	.set	R_R13, 88
	.set	R_R14, 96
	.set	R_R15, 104

	.bss
	.p2align 4
tdcall_host_regs:
	.skip	112

	.text
	.globl	tdcall_host_module
	.hidden	tdcall_host_module
	.type	tdcall_host_module, @function
tdcall_host_module:
	movq	%rax, tdcall_host_regs+R_RAX(%rip)
	movq	%rcx, tdcall_host_regs+R_RCX(%rip)
	movq	%rdx, tdcall_host_regs+R_RDX(%rip)
	movq	%rbx, tdcall_host_regs+R_RBX(%rip)
	movq	%rsi, tdcall_host_regs+R_RSI(%rip)
	movq	%rdi, tdcall_host_regs+R_RDI(%rip)
	movq	%r8, tdcall_host_regs+R_R8(%rip)
	movq	%r9, tdcall_host_regs+R_R9(%rip)
	movq	%r10, tdcall_host_regs+R_R10(%rip)
	movq	%r11, tdcall_host_regs+R_R11(%rip)
	movq	%r12, tdcall_host_regs+R_R12(%rip)
	movq	%r13, tdcall_host_regs+R_R13(%rip)
	movq	%r14, tdcall_host_regs+R_R14(%rip)
	movq	%r15, tdcall_host_regs+R_R15(%rip)
	pushq	%rbp
	movq	%rsp, %rbp
	andq	$-16, %rsp
	leaq	tdcall_host_regs(%rip), %rdi
	call	cpu_tdcall_host@PLT
	movq	%rbp, %rsp
	popq	%rbp
	movq	tdcall_host_regs+R_RAX(%rip), %rax
	movq	tdcall_host_regs+R_RCX(%rip), %rcx
	movq	tdcall_host_regs+R_RDX(%rip), %rdx
	movq	tdcall_host_regs+R_RBX(%rip), %rbx
	movq	tdcall_host_regs+R_RSI(%rip), %rsi
	movq	tdcall_host_regs+R_RDI(%rip), %rdi
	movq	tdcall_host_regs+R_R8(%rip), %r8
	movq	tdcall_host_regs+R_R9(%rip), %r9
	movq	tdcall_host_regs+R_R10(%rip), %r10
	movq	tdcall_host_regs+R_R11(%rip), %r11
	movq	tdcall_host_regs+R_R12(%rip), %r12
	movq	tdcall_host_regs+R_R13(%rip), %r13
	movq	tdcall_host_regs+R_R14(%rip), %r14
	movq	tdcall_host_regs+R_R15(%rip), %r15
	ret
	.size	tdcall_host_module, . - tdcall_host_module

	.section .note.GNU-stack, "", @progbits
