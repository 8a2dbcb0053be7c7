// The code that toggles 5-level paging (CR4.LA57), which can change only while paging is
// off. Both boot paths copy it into memory below 4 GiB that is identity-mapped and call it
// there:
//
//   void la57_toggle_trampoline(uint32_t top_level_table)   (System V, near call, 64-bit)
//
// It returns in 64-bit mode with the depth toggled and the given table in CR3. The GDT in
// force must hold 32-bit code at selector 0x08 and 64-bit code at 0x10.
//
// Layout (the copiers rely on it): 0x66 bytes of code; then a u16 holding the offset of
// the 32-bit operand of the far jump back to 64-bit mode, which is relative to the code's
// start and must have the copy's address added; then filler up to 160 bytes.
//
// Nothing touches memory while in 32-bit mode (the data and stack selectors may be null
// there). ESP keeps the low half of the stack pointer; the high half waits in EBX, whose
// low half survives 32-bit mode. R8-R15 do not survive it, so the callee-saved ones are
// pushed with RBX and RBP.

	.section .rodata.la57_toggle_trampoline, "a"
	.balign	16
	.globl	la57_toggle_trampoline
	.hidden	la57_toggle_trampoline
	.type	la57_toggle_trampoline, @object
la57_toggle_trampoline:
	.code64
	pushq	%rbx
	pushq	%rbp
	pushq	%r12
	pushq	%r13
	pushq	%r14
	pushq	%r15
	movq	%rsp, %rbx
	shrq	$32, %rbx
	leaq	.Lcompat(%rip), %rax		// far return into 32-bit code, same place
	pushq	$0x08
	pushq	%rax
	lretq

.Lback64:					// reached by the far jump at the end
	shlq	$32, %rbx
	movl	%esp, %esp
	orq	%rbx, %rsp
	popq	%r15
	popq	%r14
	popq	%r13
	popq	%r12
	popq	%rbp
	popq	%rbx
	ret

	.code32
.Lcompat:
	movl	%cr0, %ebp			// paging off: long mode ends
	btrl	$31, %ebp
	movl	%ebp, %cr0
	movl	%edi, %cr3
	movl	$0xc0000080, %ecx		// EFER.LME, for long mode once paging is back
	rdmsr
	btsl	$8, %eax
	jc	1f
	wrmsr
1:	movl	%cr4, %eax
	btcl	$12, %eax			// LA57
	movl	%eax, %cr4
	btsl	$31, %ebp			// paging on: long mode again, compatibility code
	movl	%ebp, %cr0
	.org	la57_toggle_trampoline + 0x5f, 0x90	// fails when the code above outgrows it
	.byte	0xea				// ljmpl $0x10, $.Lback64 (operand relocated by the copier)
.Loperand:
	.long	.Lback64 - la57_toggle_trampoline
	.word	0x10
.Lend:
	.word	.Loperand - la57_toggle_trampoline
	.org	la57_toggle_trampoline + 160, 0xcc
	.size	la57_toggle_trampoline, . - la57_toggle_trampoline

	.section .note.GNU-stack, "", @progbits
