// zorva_payload_constants (kernel/include/payload-constants.h): the build constants of the
// embedded kernel proper. The image assembler fills the record from the payload; it is
// defined here, in assembly, so that no compiler can fold its link-time zeros into code.

	.section .rodata.payload_constants, "a"
	.balign	8
	.globl	zorva_payload_constants
	.hidden	zorva_payload_constants
zorva_payload_constants:
	.fill	72, 1, 0
	.size	zorva_payload_constants, 72

	.section .note.GNU-stack, "", @progbits
