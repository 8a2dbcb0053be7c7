// protected_mode_jump(entry in EAX, boot_params in EDX), both linear addresses: with the
// boot GDT loaded, sets CR0.PE, far-jumps into 32-bit code at selector 0x10 and goes on
// to entry with ESI = boot_params, flat data segments, the stack made linear, the task
// register loaded and ECX, EDX, EBX, EBP and EDI zero.

	.code16
	.section .text.pm_jump, "ax"
	.globl	protected_mode_jump
protected_mode_jump:
	movl	%edx, %esi

	// The far jump's offset is a link address in this segment: add the segment's base.
	xorl	%ebx, %ebx
	movw	%cs, %bx
	shll	$4, %ebx
	addl	%ebx, 2f
	jmp	1f				// flushes the prefetched old offset
1:
	movw	$0x18, %cx			// data selector
	movw	$0x20, %di			// TSS selector
	movl	%cr0, %edx
	orb	$1, %dl				// PE
	movl	%edx, %cr0

	.byte	0x66, 0xea			// LJMPL ptr16:32
2:	.long	in_pm32
	.word	0x10				// code selector

	.code32
in_pm32:
	movl	%ecx, %ds
	movl	%ecx, %es
	movl	%ecx, %fs
	movl	%ecx, %gs
	movl	%ecx, %ss
	addl	%ebx, %esp			// the real-mode stack as a linear one
	ltr	%di
	xorl	%ecx, %ecx
	xorl	%edx, %edx
	xorl	%ebx, %ebx
	xorl	%ebp, %ebp
	xorl	%edi, %edi
	lldt	%cx
	jmpl	*%eax

	.section .note.GNU-stack, "", @progbits
