// Mixed mode: the EFI stub in long mode on 32-bit firmware.
//
// mixed_mode_startup brings a 32-bit entry into long mode: a copy of the firmware's GDT
// with a 64-bit code descriptor appended, an identity map of the first 4 GiB, then
// efi_stub_entry. mixed_mode_call is the thunk for every firmware call afterwards: a far
// call into the firmware's 32-bit code segment, paging and long mode off, the 32-bit
// function called with 8 cdecl words, long mode back on, a far return.
//
// The firmware's IDT stays; interrupts are off whenever long mode is on.

#define MSR_EFER	0xc0000080
#define EFER_LME	0x100
#define CR0_PG		0x80000000
#define CR4_PAE		0x20

	.data
	// {offset u32, selector u16} of mixed_mode_firmware_call32. The offset is stored
	// relative to the pointer itself; mixed_mode_startup makes it absolute and fills in
	// the firmware's code selector.
	.balign	8
	.globl	mixed_mode_far_pointer
	.hidden	mixed_mode_far_pointer
mixed_mode_far_pointer:
	.long	mixed_mode_firmware_call32 - .
	.word	0

	// Identity map of 0-4 GiB: four page directories of 2 MiB pages, the PDPT, the
	// top-level table.
	.bss
	.balign	4096
mixed_mode_page_tables:
	.skip	6 * 4096

	.text
	.code64
// uint32_t mixed_mode_call(uint32_t fn, uint32_t a1 ... a8): System V, a6-a8 on the stack.
	.globl	mixed_mode_call
	.hidden	mixed_mode_call
	.type	mixed_mode_call, @function
mixed_mode_call:
	pushq	%rbp
	movq	%rsp, %rbp
	pushq	%rbx				// -8
	pushq	%r12				// -16
	pushq	%r13				// -24
	pushq	%r14				// -32
	pushq	%r15				// -40
	movq	%cr3, %rax
	pushq	%rax				// -48: restored before long mode comes back
	pushq	%rdi				// -56: the function
	// The 32-bit side reads a1-a3 in ESI, EDX, ECX, a4 in EAX, a5 in EBX and a6-a8 at
	// 16, 24 and 32 above EBP.
	movl	%r8d, %eax
	movl	%r9d, %ebx
	lcall	*mixed_mode_far_pointer(%rip)
	// Back in long mode; only the low halves of the registers are known.
	movl	%ebp, %ebp
	leaq	-40(%rbp), %rsp
	popq	%r15
	popq	%r14
	popq	%r13
	popq	%r12
	popq	%rbx
	popq	%rbp
	ret
	.size	mixed_mode_call, . - mixed_mode_call

	.code32
	.type	mixed_mode_firmware_call32, @function
mixed_mode_firmware_call32:
	pushl	32(%ebp)			// a8
	pushl	24(%ebp)			// a7
	pushl	16(%ebp)			// a6
	pushl	%ebx				// a5
	pushl	%eax				// a4
	pushl	%ecx				// a3
	pushl	%edx				// a2
	pushl	%esi				// a1: on top
	movl	%cr0, %eax			// paging off leaves long mode ...
	andl	$~CR0_PG, %eax
	movl	%eax, %cr0
	movl	$MSR_EFER, %ecx			// ... and EFER.LME off: protected mode as 32-bit UEFI has it
	rdmsr
	andl	$~EFER_LME, %eax
	wrmsr
	call	*-56(%ebp)
	movl	%eax, %ebx			// the status, kept by the firmware's convention
	movl	-48(%ebp), %eax
	movl	%eax, %cr3
	call	mixed_mode_long_mode_on
	addl	$32, %esp
	movl	%ebx, %eax
	lret
	.size	mixed_mode_firmware_call32, . - mixed_mode_firmware_call32

// PAE on, EFER.LME on, interrupts off, paging on (CR3 loaded by the caller). Changes EAX,
// ECX, EDX.
	.globl	mixed_mode_long_mode_on
	.hidden	mixed_mode_long_mode_on
	.type	mixed_mode_long_mode_on, @function
mixed_mode_long_mode_on:
	movl	%cr4, %eax
	orl	$CR4_PAE, %eax
	movl	%eax, %cr4
	movl	$MSR_EFER, %ecx
	rdmsr
	orl	$EFER_LME, %eax
	wrmsr
	cli
	movl	%cr0, %eax
	orl	$CR0_PG, %eax
	movl	%eax, %cr0
	ret
	.size	mixed_mode_long_mode_on, . - mixed_mode_long_mode_on

// Entered by a jump from the 32-bit entries: [esp] image handle, [esp+4] system table,
// EDX the boot_params pointer or 0.
	.globl	mixed_mode_startup
	.hidden	mixed_mode_startup
	.type	mixed_mode_startup, @function
mixed_mode_startup:
	movl	%esp, %ebp
	pushl	%edx				// -4: boot_params
	subl	$12, %esp			// -8: 64-bit selector; -16: GDT register
	sgdt	-16(%ebp)
	movzwl	-16(%ebp), %ecx
	incl	%ecx
	andl	$-8, %ecx			// size of the firmware's GDT = selector of the new descriptor
	movl	%ecx, -8(%ebp)
	leal	8(%ecx), %eax
	subl	%eax, %esp
	andl	$-16, %esp			// the new GDT, kept on this stack from now on
	movl	-14(%ebp), %esi
	movl	%esp, %edi
	cld
	rep movsb
	movl	$0x0000ffff, (%edi)		// 64-bit code: 0x00af9b000000ffff
	movl	$0x00af9b00, 4(%edi)
	movl	-8(%ebp), %eax
	addl	$7, %eax
	movw	%ax, -16(%ebp)
	movl	%esp, -14(%ebp)
	lgdt	-16(%ebp)

	call	1f
1:	popl	%ebx				// where this code runs
	movb	$0, (stub_native_firmware - 1b)(%ebx)
	leal	(mixed_mode_far_pointer - 1b)(%ebx), %eax
	addl	%eax, (%eax)
	movw	%cs, %cx
	movw	%cx, 4(%eax)

	movl	%cr0, %eax
	andl	$~CR0_PG, %eax
	movl	%eax, %cr0
	leal	(mixed_mode_page_tables - 1b)(%ebx), %edi
	xorl	%ecx, %ecx
2:	movl	%ecx, %eax			// page directories: entry i maps i * 2 MiB
	shll	$21, %eax
	orl	$0x83, %eax
	movl	%eax, (%edi,%ecx,8)
	movl	$0, 4(%edi,%ecx,8)
	incl	%ecx
	cmpl	$2048, %ecx
	jb	2b
	xorl	%ecx, %ecx
3:	movl	%ecx, %eax			// PDPT entry i: page directory i
	shll	$12, %eax
	leal	3(%edi,%eax), %eax
	movl	%eax, 0x4000(%edi,%ecx,8)
	movl	$0, 0x4004(%edi,%ecx,8)
	incl	%ecx
	cmpl	$4, %ecx
	jb	3b
	leal	0x4003(%edi), %eax		// top level entry 0: the PDPT
	movl	%eax, 0x5000(%edi)
	movl	$0, 0x5004(%edi)
	leal	0x5000(%edi), %eax
	movl	%eax, %cr3
	call	mixed_mode_long_mode_on

	pushl	-8(%ebp)
	leal	(4f - 1b)(%ebx), %eax
	pushl	%eax
	lret

	.code64
4:	movl	%ebp, %ebp
	movl	(%rbp), %edi			// image handle
	movl	4(%rbp), %esi			// system table
	movl	-4(%rbp), %edx			// boot_params
	movl	%esp, %esp
	andq	$-16, %rsp
	call	efi_stub_entry
	ud2
	.size	mixed_mode_startup, . - mixed_mode_startup

	.section .note.GNU-stack, "", @progbits
