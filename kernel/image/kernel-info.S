// kernel_info_block, found through setup_header.kernel_info_offset.

	.section .rodata.kernel_info, "a"
	.balign	16
	.globl	kernel_info_block
	.hidden	kernel_info_block
kernel_info_block:
	.ascii	"ZToP"			// magic
	.long	16			// size: the fixed part
	.long	16			// size_total: no variable data
	.long	0x8000000a		// setup_type_max: indirect nodes, direct types up to 10

	.section .note.GNU-stack, "", @progbits
