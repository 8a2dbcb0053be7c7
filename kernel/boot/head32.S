// The 32-bit start of the protected-mode part (file offset 0x5000): entered in 32-bit
// protected mode with paging off and flat segments, ESI = boot_params. Checks that the
// processor can run 64-bit code, builds a 4 GiB identity map in the page-table area of
// the place the image will move to, enters long mode and continues at the 64-bit start.
#include "kernel/boot/head-defs.h"

	.section .head.text32, "ax"
	.code32
	.globl	head32_entry
	.hidden	head32_entry
	.type	head32_entry, @function
head32_entry:
	cld
	cli
	// A one-word stack in boot_params' scratch field, for learning where we run.
	leal	BP_SCRATCH_END(%esi), %esp
	call	1f
1:	popl	%ebp
	subl	$(1b - head32_entry), %ebp	// EBP: run-time 32-bit start

	// Our own GDT; its null descriptor holds the GDT register image.
	leal	(boot_gdt - head32_entry)(%ebp), %eax
	movl	%eax, 2(%eax)
	lgdt	(%eax)
	movl	$BOOT_DS, %eax
	movl	%eax, %ds
	movl	%eax, %es
	movl	%eax, %fs
	movl	%eax, %gs
	movl	%eax, %ss
	leal	(boot_stack_end - head32_entry)(%ebp), %esp
	pushl	$BOOT_CS32
	leal	(2f - head32_entry)(%ebp), %eax
	pushl	%eax
	lretl
2:
	// The CPU check's CPUID instructions raise #VC in an SEV-ES guest.
	call	idt_load32
	call	cpu_verify_long_mode
	testl	%eax, %eax
	jnz	.Lno_long_mode

	// EBX: output = the start rounded up to kernel_alignment, at least 16 MiB; then the
	// copy target, where the moved image ends at output + init_size.
	movl	BP_KERNEL_ALIGNMENT(%esi), %eax
	decl	%eax
	leal	(%ebp,%eax), %ebx
	notl	%eax
	andl	%eax, %ebx
	cmpl	$BOOT_MIN_OUTPUT, %ebx
	jae	3f
	movl	$BOOT_MIN_OUTPUT, %ebx
3:	addl	BP_INIT_SIZE(%esi), %ebx
	subl	$(_end - head32_entry), %ebx

	movl	%cr4, %eax
	orl	$CR4_PAE, %eax
	movl	%eax, %cr4

	// EDI: the encryption bit of an SEV guest in the high half of every entry below, 0
	// otherwise; memory encryption is then recorded as active.
	xorl	%edi, %edi
	call	sev_cbit_position
	testl	%eax, %eax
	jz	6f
	leal	-32(%eax), %ecx
	incl	%edi
	shll	%cl, %edi
	movl	$1, (sev_status - head32_entry)(%ebp)
6:

	// The head's tables in the copy's page-table area: page 0 the top level, page 1 the
	// next, pages 2-5 2048 entries of 2 MiB pages covering 4 GiB.
	leal	(_pgtable - head32_entry)(%ebx), %edx
	movl	%edi, %ebx			// EBX: the encryption bit from here on
	movl	%edx, %edi
	xorl	%eax, %eax
	movl	$(BOOT_HEAD_TABLES_PAGES * 4096 / 4), %ecx
	rep stosl
	leal	0x1007(%edx), %eax
	movl	%eax, (%edx)
	movl	%ebx, 4(%edx)
	leal	0x2007(%edx), %eax
	leal	0x1000(%edx), %edi
	movl	$4, %ecx
4:	movl	%eax, (%edi)
	movl	%ebx, 4(%edi)
	addl	$0x1000, %eax
	addl	$8, %edi
	loop	4b
	movl	$0x183, %eax			// present, writable, large, global
	leal	0x2000(%edx), %edi
	movl	$2048, %ecx
5:	movl	%eax, (%edi)
	movl	%ebx, 4(%edi)
	addl	$0x200000, %eax
	addl	$8, %edi
	loop	5b
	movl	%edx, %cr3

	movl	$MSR_EFER, %ecx
	rdmsr
	btsl	$EFER_LME_BIT, %eax
	wrmsr
	xorl	%eax, %eax
	lldt	%ax
	movl	$BOOT_TSS, %eax
	ltr	%ax

	call	sev_cbit_check32

	pushl	$BOOT_CS64
	leal	(head64_entry - head32_entry)(%ebp), %eax
	pushl	%eax
	movl	$CR0_BOOT, %eax
	movl	%eax, %cr0
	lretl

.Lno_long_mode:
	hlt
	jmp	.Lno_long_mode
	.size	head32_entry, . - head32_entry

// 0 when the processor can boot a 64-bit kernel, 1 otherwise. Keeps EBX, ESI, EDI, EBP.
	.text
	.code32
	.globl	cpu_verify_long_mode
	.hidden	cpu_verify_long_mode
	.type	cpu_verify_long_mode, @function
cpu_verify_long_mode:
	pushfl
	pushl	%ebx
	pushl	%edi
	pushl	$0
	popfl

	xorl	%eax, %eax
	xorl	%ecx, %ecx
	cpuid
	cmpl	$1, %eax
	jb	.Lunfit
	// Intel family above 6, or family 6 from model 0xd: execute-disable may be switched
	// off in IA32_MISC_ENABLE; switch it back on.
	cmpl	$0x756e6547, %ebx		// "Genu"
	jne	.Lfeatures
	cmpl	$0x49656e69, %edx		// "ineI"
	jne	.Lfeatures
	cmpl	$0x6c65746e, %ecx		// "ntel"
	jne	.Lfeatures
	movl	$1, %eax
	xorl	%ecx, %ecx
	cpuid
	movl	%eax, %edi
	shrl	$8, %edi
	andl	$0xf, %edi			// family
	cmpl	$6, %edi
	ja	.Lxd_on
	jb	.Lfeatures
	movl	%eax, %edi
	shrl	$4, %edi
	andl	$0xf, %edi			// model
	movl	%eax, %ebx
	shrl	$12, %ebx
	andl	$0xf0, %ebx			// extended model, in place
	orl	%ebx, %edi
	cmpl	$0xd, %edi
	jb	.Lfeatures
.Lxd_on:
	movl	$0x1a0, %ecx
	rdmsr
	btrl	$2, %edx			// bit 34: execute-disable off
	jnc	.Lfeatures
	wrmsr

.Lfeatures:
	// FPU, MSR, PAE, CMPXCHG8B, CMOV, FXSR, SSE, SSE2
	movl	$1, %eax
	xorl	%ecx, %ecx
	cpuid
	andl	$0x07008161, %edx
	cmpl	$0x07008161, %edx
	jne	.Lunfit
	movl	$0x80000000, %eax
	cpuid
	cmpl	$0x80000001, %eax
	jb	.Lunfit
	movl	$0x80000001, %eax
	cpuid
	btl	$29, %edx			// long mode
	jnc	.Lunfit
	xorl	%eax, %eax
	jmp	.Ldone
.Lunfit:
	movl	$1, %eax
.Ldone:
	popl	%edi
	popl	%ebx
	popfl
	ret
	.size	cpu_verify_long_mode, . - cpu_verify_long_mode

	.section .note.GNU-stack, "", @progbits
