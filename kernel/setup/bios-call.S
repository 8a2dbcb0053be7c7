// bios_call(int_no in AL, const BiosRegs *in in DX, BiosRegs *out in CX): loads every
// register of *in, executes INT int_no and stores every register and the flags into *out
// when it is not null. The caller's registers, segments and flags survive; SS is ours
// throughout (the BIOS keeps it), which also gives DS and ES back.

	.code16
	.section .text.bios_call, "ax"
	.globl	bios_call
bios_call:
	// The interrupt number is patched into the INT instruction below.
	cmpb	%al, 3f
	je	1f
	movb	%al, 3f
	jmp	1f				// flushes the prefetched old byte
1:
	pushfl
	pushw	%fs
	pushw	%gs
	pushal

	// *in onto the stack, then into the registers: its layout is what POPAL, four
	// segment POPs and POPFL take.
	subw	$44, %sp
	movw	%dx, %si
	movw	%sp, %di
	movw	$11, %cx
	rep	movsl
	popal
	popw	%gs
	popw	%fs
	popw	%es
	popw	%ds
	popfl

	.byte	0xcd				// INT imm8
3:	.byte	0

	// Everything the BIOS left, in the same layout.
	pushfl
	pushw	%ds
	pushw	%es
	pushw	%fs
	pushw	%gs
	pushal

	movw	%ss, %ax
	movw	%ax, %ds
	movw	%ax, %es
	cld

	// out: ECX of the caller's PUSHAL frame above the 44 bytes just pushed.
	movw	%sp, %si
	movw	44+24(%si), %di
	testw	%di, %di
	jz	4f
	movw	$11, %cx
	rep	movsl
4:	addw	$44, %sp

	popal
	popw	%gs
	popw	%fs
	popfl
	retl

	.section .note.GNU-stack, "", @progbits
