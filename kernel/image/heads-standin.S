// The boot-protocol starts of the kernel image. The heads are not written yet: both
// starts stop the processor.

	.section .head.text32, "ax"
	.code32
	.globl	head32_entry
	.hidden	head32_entry
head32_entry:
	cli
1:	hlt
	jmp	1b

	.section .head.text64, "ax"
	.code64
	.globl	head64_entry
	.hidden	head64_entry
head64_entry:
	cli
1:	hlt
	jmp	1b

	.section .note.GNU-stack, "", @progbits
