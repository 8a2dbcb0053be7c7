// The TDCALL wrappers of a TDX guest (declared in tdx.h). TDCALL takes its leaf in RAX
// and its operands in fixed registers, and leaves the status in RAX; each wrapper moves a
// tdx_module_args record (pointer in RSI) into those registers and, where its contract
// says so, back out. In host builds TDCALL is a call of the test's TDX module
// (tdcall-host.S); the wrappers themselves are the same.

#if CORVANE_FIRMWARE
.macro	TDCALL
	.byte	0x66, 0x0f, 0x01, 0xcc
.endm
#define CFI(...)
#else
.macro	TDCALL
	call	tdcall_host_module
.endm
// Host tests catch the halt of a fatal error as an exception, which unwinds through
// __tdx_hypercall.
#define CFI(...) __VA_ARGS__
#endif

	// tdx_module_args
	.set	TDX_RCX, 0
	.set	TDX_RDX, 8
	.set	TDX_R8, 16
	.set	TDX_R9, 24
	.set	TDX_R10, 32
	.set	TDX_R11, 40
	.set	TDX_R12, 48
	.set	TDX_R13, 56
	.set	TDX_R14, 64
	.set	TDX_R15, 72
	.set	TDX_RBX, 80
	.set	TDX_RDI, 88
	.set	TDX_RSI, 96

	// TDG.VP.VMCALL: the registers the VMM may see and set (RDX, RBX, RSI, RDI, R8-R15).
	.set	TDVMCALL_EXPOSE_REGS, 0xffcc

// RCX, RDX and R8-R11 from and to the record at RSI.
.macro	LOAD_ARGS
	movq	TDX_RCX(%rsi), %rcx
	movq	TDX_RDX(%rsi), %rdx
	movq	TDX_R8(%rsi), %r8
	movq	TDX_R9(%rsi), %r9
	movq	TDX_R10(%rsi), %r10
	movq	TDX_R11(%rsi), %r11
.endm
.macro	STORE_ARGS
	movq	%rcx, TDX_RCX(%rsi)
	movq	%rdx, TDX_RDX(%rsi)
	movq	%r8, TDX_R8(%rsi)
	movq	%r9, TDX_R9(%rsi)
	movq	%r10, TDX_R10(%rsi)
	movq	%r11, TDX_R11(%rsi)
.endm

.macro	FUNCTION name
	.section .text.\name, "ax"
	.globl	\name
	.hidden	\name
	.type	\name, @function
	.p2align 4
\name:
.endm

// uint64_t __tdcall(uint64_t leaf, tdx_module_args *args): RCX, RDX, R8-R11 in; no outputs.
FUNCTION __tdcall
	movq	%rdi, %rax
	LOAD_ARGS
	TDCALL
	ret
	.size	__tdcall, . - __tdcall

// uint64_t __tdcall_ret(uint64_t leaf, tdx_module_args *args): RCX, RDX, R8-R11 in and out.
FUNCTION __tdcall_ret
	pushq	%rsi
	movq	%rdi, %rax
	LOAD_ARGS
	TDCALL
	popq	%rsi
	STORE_ARGS
	ret
	.size	__tdcall_ret, . - __tdcall_ret

// uint64_t __tdcall_saved_ret(uint64_t leaf, tdx_module_args *args): all thirteen
// registers of the record in and out. The callee-saved ones are kept around the call, and
// the others are cleared afterwards so that no value the VMM chose lingers in a register.
FUNCTION __tdcall_saved_ret
	pushq	%rbx
	pushq	%r12
	pushq	%r13
	pushq	%r14
	pushq	%r15
	pushq	%rsi
	movq	%rdi, %rax
	LOAD_ARGS
	movq	TDX_R12(%rsi), %r12
	movq	TDX_R13(%rsi), %r13
	movq	TDX_R14(%rsi), %r14
	movq	TDX_R15(%rsi), %r15
	movq	TDX_RBX(%rsi), %rbx
	movq	TDX_RDI(%rsi), %rdi
	movq	TDX_RSI(%rsi), %rsi
	TDCALL
	// The record's address back in RSI, the returned RSI on the stack.
	xchgq	%rsi, (%rsp)
	STORE_ARGS
	movq	%r12, TDX_R12(%rsi)
	movq	%r13, TDX_R13(%rsi)
	movq	%r14, TDX_R14(%rsi)
	movq	%r15, TDX_R15(%rsi)
	movq	%rbx, TDX_RBX(%rsi)
	movq	%rdi, TDX_RDI(%rsi)
	popq	TDX_RSI(%rsi)
	xorl	%ecx, %ecx
	xorl	%edx, %edx
	xorl	%r8d, %r8d
	xorl	%r9d, %r9d
	xorl	%r10d, %r10d
	xorl	%r11d, %r11d
	xorl	%edi, %edi
	popq	%r15
	popq	%r14
	popq	%r13
	popq	%r12
	popq	%rbx
	ret
	.size	__tdcall_saved_ret, . - __tdcall_saved_ret

// uint64_t __tdx_hypercall(tdx_module_args *args): TDG.VP.VMCALL (leaf 0) with the VMM's
// registers exposed; returns R10, the VMM's status. A call the TDX module itself refuses
// is fatal (__tdx_hypercall_failed).
FUNCTION __tdx_hypercall
	CFI(.cfi_startproc)
	pushq	%rbx
	CFI(.cfi_adjust_cfa_offset 8)
	CFI(.cfi_rel_offset %rbx, 0)
	movq	%rdi, %rbx
	movq	$TDVMCALL_EXPOSE_REGS, TDX_RCX(%rdi)
	movq	%rdi, %rsi
	xorl	%edi, %edi
	call	__tdcall_saved_ret
	testq	%rax, %rax
	jnz	1f
	movq	TDX_R10(%rbx), %rax
	popq	%rbx
	CFI(.cfi_adjust_cfa_offset -8)
	CFI(.cfi_restore %rbx)
	ret
	CFI(.cfi_adjust_cfa_offset 8)
	CFI(.cfi_rel_offset %rbx, 0)
1:	call	__tdx_hypercall_failed
	ud2
	CFI(.cfi_endproc)
	.size	__tdx_hypercall, . - __tdx_hypercall

	.section .note.GNU-stack, "", @progbits
