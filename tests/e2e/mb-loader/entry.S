// Entry of the multiboot test loader, and its way into the 64-bit start of an image.
	.set	MB_MAGIC, 0x1badb002
	.set	MB_FLAGS, 0x00000003		// modules page-aligned, memory information

	.section .multiboot, "a"
	.p2align 2
	.long	MB_MAGIC
	.long	MB_FLAGS
	.long	-(MB_MAGIC + MB_FLAGS)

	.text
	.code32
	.globl	loader_entry
loader_entry:
	cli
	cld
	movl	$loader_stack_top, %esp
	pushl	%ebx				// multiboot information
	pushl	%eax				// the loader's magic
	call	loader_main
1:	hlt
	jmp	1b

// enter_start32(entry, boot_params): the 32-bit start, with our flat segments.
	.globl	enter_start32
enter_start32:
	movl	4(%esp), %eax
	movl	8(%esp), %esi
	lgdt	loader_gdt_desc
	ljmp	$0x10, $1f
1:	movl	$0x18, %ecx
	movl	%ecx, %ds
	movl	%ecx, %es
	movl	%ecx, %ss
	movl	%ecx, %fs
	movl	%ecx, %gs
	xorl	%ebp, %ebp
	xorl	%edi, %edi
	jmp	*%eax

// enter_start64(entry, boot_params, top-level table, more CR4 bits): long mode on the
// given tables (5-level with CR4.LA57 among the bits), then the 64-bit start.
	.globl	enter_start64
enter_start64:
	movl	4(%esp), %edi
	movl	8(%esp), %esi
	movl	12(%esp), %eax
	movl	%eax, %cr3
	movl	%cr4, %eax
	orl	16(%esp), %eax
	orl	$0x20, %eax			// PAE
	movl	%eax, %cr4
	movl	$0xc0000080, %ecx
	rdmsr
	orl	$0x100, %eax			// LME
	wrmsr
	lgdt	loader_gdt_desc
	movl	%cr0, %eax
	orl	$0x80000001, %eax		// PG, PE
	movl	%eax, %cr0
	ljmp	$0x08, $2f
	.code64
2:	xorl	%eax, %eax
	movl	%eax, %ds
	movl	%eax, %es
	movl	%eax, %ss
	movl	%eax, %fs
	movl	%eax, %gs
	movl	%esi, %esi			// upper halves are undefined after the switch
	movl	%edi, %eax
	jmp	*%rax

	.data
	.p2align 4
loader_gdt:
	.quad	0
	.quad	0x00af9a000000ffff		// 0x08 64-bit code
	.quad	0x00cf9a000000ffff		// 0x10 32-bit code
	.quad	0x00cf92000000ffff		// 0x18 data
loader_gdt_desc:
	.word	loader_gdt_desc - loader_gdt - 1
	.long	loader_gdt

	.bss
	.p2align 12
	.space	0x4000
loader_stack_top:

	.section .note.GNU-stack, "", @progbits
