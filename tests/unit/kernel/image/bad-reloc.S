// An absolute pointer in data: in a position-independent link it needs a fixup.
	.data
	.quad	head32_entry
	.section .note.GNU-stack, "", @progbits
