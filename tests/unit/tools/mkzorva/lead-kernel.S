// A kernel proper whose output runs far ahead of its compressed input: a few instructions
// and a large zero-filled data segment. Its size lies just below a 2 MiB multiple, so the
// distance decompression in place needs, not the kernel's size, sets init_size.

	.text
	.globl	_start
_start:
	movq	$_start, %rax
	cli
1:	hlt
	jmp	1b

	.data
	.balign	8
start_address:
	.quad	_start
	.skip	LEAD_KERNEL_ZEROS

	.section .note.GNU-stack, "", @progbits
