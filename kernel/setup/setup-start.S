// Real-mode entry of the setup, reached through `jump` at 0x200 with DS = the segment of
// the boot sector. Makes a stack in that segment, reloads CS with it, checks that the
// whole setup was loaded, clears the uninitialised data and calls setup_main.

	.code16
	.section .entrytext, "ax"
	.globl	setup_start
setup_start:
	movw	%ds, %ax
	movw	%ax, %es
	cld

	// A loader that gave us its own stack segment keeps SP; otherwise the stack goes
	// 1 KiB above the heap (or the image, without a heap).
	movw	%ss, %dx
	cmpw	%ax, %dx
	movw	%sp, %dx
	je	2f
	movw	$setup_end, %dx
	testb	$0x80, hdr + 0x20		// loadflags: the loader allows a heap
	jz	1f
	movw	hdr + 0x33, %dx		// heap_end_ptr
1:	addw	$1024, %dx
	jnc	2f
	xorw	%dx, %dx			// past 64 KiB
2:	andw	$~3, %dx
	jnz	3f
	movw	$0xfffc, %dx
3:	movw	%ax, %ss
	movzwl	%dx, %esp
	sti

	// CS = DS.
	pushw	%ds
	pushw	$4f
	lretw
4:
	// Compared inverted, so the signature's bytes stand only at the signature itself
	// (tools look for them there by pattern).
	movl	setup_sig, %eax
	notl	%eax
	cmpl	$~0x5a5aaa55, %eax
	jne	setup_bad

	movw	$setup_bss_start, %di
	movw	$setup_end, %cx
	xorl	%eax, %eax
	subw	%di, %cx
	shrw	$2, %cx
	rep	stosl

	calll	setup_main
	// setup_main does not come back; should it, say so as for a missing signature.

setup_bad:
	movw	$setup_bad_msg, %si
5:	lodsb
	testb	%al, %al
	jz	6f
	movb	$0x0e, %ah
	movw	$0x0007, %bx
	movw	$1, %cx
	int	$0x10
	jmp	5b
6:	cli
	hlt
	jmp	6b

	// Printed with the BIOS alone: without the signature the C++ part may not be there.
setup_bad_msg:
	.ascii	"\007No setup signature found...\r\n\0"

	.section .note.GNU-stack, "", @progbits
