// A minimal kernel proper for building the kernel image before the real one exists: it
// stops the processor. It carries one 64-bit and one 32-bit absolute address so that its
// relocation lists are not empty.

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

	.bss
	.balign	4096
	.skip	4096

	.section .note.GNU-stack, "", @progbits
