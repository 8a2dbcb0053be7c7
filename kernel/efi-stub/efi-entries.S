// The four EFI entries of the kernel image and the jump to the kernel proper.
//
//   stub_pe_entry          PE entry point, 64-bit firmware (efi-stub-entry.cpp)
//   stub_handover_entry32  32-bit start + handover_offset (cdecl: handle, system table, boot_params)
//   stub_handover_entry64  0x200 after it (System V: handle, system table, boot_params)
//   stub_pe_entry32        the IA-32 entry of the .compat record (cdecl: handle, system table)
//
// All lead to efi_stub_entry(handle, system table, boot_params or null), System V. The
// 32-bit entries go there through mixed_mode_startup (mixed-mode.S). The hand-over
// entries clear the zero-initialised data from _bss up to the page-table area; the PE
// entries rely on the PE loader's zero fill.

	.text
	.code64
	// Jump to the kernel proper: entry in RDI, boot_params in RSI; nothing is pushed.
	.globl	stub_enter_kernel
	.hidden	stub_enter_kernel
	.type	stub_enter_kernel, @function
stub_enter_kernel:
	jmp	*%rdi
	.size	stub_enter_kernel, . - stub_enter_kernel

	.code32
	.globl	stub_pe_entry32
	.hidden	stub_pe_entry32
	.type	stub_pe_entry32, @function
stub_pe_entry32:
	movl	8(%esp), %eax			// never call through a bad system table
	testl	%eax, %eax
	jz	2f
	cmpl	$0x20494249, (%eax)		// "IBI SYST"
	jne	2f
	cmpl	$0x54535953, 4(%eax)
	jne	2f
	pushl	%ebx				// CPUID changes EBX, which the firmware keeps
	movl	$0x80000000, %eax
	cpuid
	cmpl	$0x80000001, %eax		// is the extended leaf there at all?
	jb	1f
	movl	$0x80000001, %eax
	cpuid
	btl	$29, %edx			// long mode
	jnc	1f
	popl	%ebx
	addl	$4, %esp			// drop the return address: handle, system table on top
	xorl	%edx, %edx			// no boot_params
	jmp	mixed_mode_startup
1:	popl	%ebx
	movl	$0x80000003, %eax		// EFI_UNSUPPORTED of 32-bit firmware
	ret
2:	movl	$0x80000002, %eax		// EFI_INVALID_PARAMETER of 32-bit firmware
	ret
	.size	stub_pe_entry32, . - stub_pe_entry32

	.section .text.handover, "ax"
	.balign	16
	.code32
	.globl	stub_handover_entry32
	.hidden	stub_handover_entry32
	.type	stub_handover_entry32, @function
stub_handover_entry32:
	call	1f
1:	popl	%ebp				// where this code runs
	leal	(_bss - 1b)(%ebp), %edi
	leal	(_pgtable - 1b)(%ebp), %ecx
	subl	%edi, %ecx
	xorl	%eax, %eax
	cld
	rep stosb
	addl	$4, %esp			// drop the return address
	movl	8(%esp), %edx			// boot_params
	jmp	mixed_mode_startup
	.size	stub_handover_entry32, . - stub_handover_entry32

	.org	stub_handover_entry32 + 0x200
	.code64
	.globl	stub_handover_entry64
	.hidden	stub_handover_entry64
	.type	stub_handover_entry64, @function
stub_handover_entry64:
	movq	%rdi, %r8
	movq	%rsi, %r9
	movq	%rdx, %r10
	leaq	_bss(%rip), %rdi
	leaq	_pgtable(%rip), %rcx
	subq	%rdi, %rcx
	xorl	%eax, %eax
	cld
	rep stosb
	movq	%r8, %rdi
	movq	%r9, %rsi
	movq	%r10, %rdx
	andq	$-16, %rsp
	call	efi_stub_entry
	ud2
	.size	stub_handover_entry64, . - stub_handover_entry64

	.section .note.GNU-stack, "", @progbits
