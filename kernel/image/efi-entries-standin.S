// The EFI entries of the kernel image. The EFI entry stub is not written yet: every entry
// stops the processor. The 64-bit hand-over entry lies 0x200 after the 32-bit one, as
// loaders find both through handover_offset.

	.text
	.code64
	.globl	stub_pe_entry
	.hidden	stub_pe_entry
stub_pe_entry:
	cli
1:	hlt
	jmp	1b

	.code32
	.globl	stub_pe_entry32
	.hidden	stub_pe_entry32
stub_pe_entry32:
	cli
1:	hlt
	jmp	1b

	.section .text.handover, "ax"
	.balign	16
	.code32
	.globl	stub_handover_entry32
	.hidden	stub_handover_entry32
stub_handover_entry32:
	cli
1:	hlt
	jmp	1b

	.org	stub_handover_entry32 + 0x200
	.code64
	.globl	stub_handover_entry64
	.hidden	stub_handover_entry64
stub_handover_entry64:
	cli
1:	hlt
	jmp	1b

	.section .note.GNU-stack, "", @progbits
