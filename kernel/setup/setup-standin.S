// Real-mode entry of the setup, reached through `jump` at 0x200. The 16-bit setup is not
// part of the image yet: the entry stops the processor.

	.code16
	.section .entrytext, "ax"
	.globl	setup_start
setup_start:
	cli
1:	hlt
	jmp	1b
