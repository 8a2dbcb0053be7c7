// The SEV duties of the 32-bit start: its one-gate IDT whose #VC handler answers CPUID
// through the GHCB MSR protocol (the CPU check's CPUID instructions raise #VC in an
// SEV-ES guest), the encryption-bit position, and the check that the bit works with the
// head's new page tables. 32-bit code, paging off; everything runs wherever the image
// was loaded, so addresses are taken relative to a call.

#define MSR_SEV_GHCB 0xc0010130
#define MSR_SEV_STATUS 0xc0010131
#define GHCB_CPUID_REQ 0x004
#define GHCB_CPUID_RESP 0x005
#define GHCB_TERM_REQ 0x100
#define SVM_EXIT_CPUID 0x72
#define VECTOR_VC 29
#define VMGEXIT .byte 0xf3, 0x0f, 0x01, 0xd9

	.data
	.balign	8
boot_idt32:
	.fill	32, 8, 0
boot_idt32_desc:
	.word	32 * 8 - 1
	.long	0			// the base, written at run time

	.text
	.code32

// EAX = handler, ECX = vector, EDX = table: one 32-bit interrupt gate in the head's
// 32-bit code segment. Keeps every register but EAX.
	.globl	idt_entry_set32
	.hidden	idt_entry_set32
	.type	idt_entry_set32, @function
idt_entry_set32:
	movw	%ax, (%edx,%ecx,8)
	movw	$0x08, 2(%edx,%ecx,8)
	movw	$0x8e00, 4(%edx,%ecx,8)	// present, privilege 0, 32-bit interrupt gate
	shrl	$16, %eax
	movw	%ax, 6(%edx,%ecx,8)
	ret
	.size	idt_entry_set32, . - idt_entry_set32

// Loads the 32-bit IDT with its #VC gate. Keeps EBX, ESI, EDI, EBP.
	.globl	idt_load32
	.hidden	idt_load32
	.type	idt_load32, @function
idt_load32:
	pushl	%ebx
	call	1f
1:	popl	%ebx
	leal	(boot_idt32 - 1b)(%ebx), %edx
	leal	(vc_cpuid_handler32 - 1b)(%ebx), %eax
	movl	$VECTOR_VC, %ecx
	call	idt_entry_set32
	leal	(boot_idt32_desc - 1b)(%ebx), %eax
	movl	%edx, 2(%eax)
	lidt	(%eax)
	popl	%ebx
	ret
	.size	idt_load32, . - idt_load32

// EAX = register index (0 EAX, 1 EBX, 2 ECX, 3 EDX), EDX = leaf: one CPUID request
// through the GHCB MSR protocol. EAX = 0 and EDX = the value, or EAX = -1. Clobbers ECX.
	.globl	sev_msr_cpuid_request32
	.hidden	sev_msr_cpuid_request32
	.type	sev_msr_cpuid_request32, @function
sev_msr_cpuid_request32:
	shll	$30, %eax
	orl	$GHCB_CPUID_REQ, %eax
	movl	$MSR_SEV_GHCB, %ecx
	wrmsr
	VMGEXIT
	rdmsr
	testl	$0x3ffff000, %eax	// bits 29:12 must be clear
	jnz	1f
	andl	$0xfff, %eax
	cmpl	$GHCB_CPUID_RESP, %eax
	jne	1f
	xorl	%eax, %eax
	ret
1:	movl	$-1, %eax
	ret
	.size	sev_msr_cpuid_request32, . - sev_msr_cpuid_request32

// The #VC handler of the 32-bit start. The processor has pushed the exit code on top of
// the return frame. Only CPUID is answered; the subleaf (ECX) is not sent.
	.globl	vc_cpuid_handler32
	.hidden	vc_cpuid_handler32
	.type	vc_cpuid_handler32, @function
vc_cpuid_handler32:
	pushl	%eax
	pushl	%ebx
	pushl	%ecx
	pushl	%edx
	pushl	%esi
	// 0(%esp) ESI, 4 EDX, 8 ECX, 12 EBX, 16 EAX, 20 the exit code, 24 the return address
	cmpl	$SVM_EXIT_CPUID, 20(%esp)
	jne	.Lvc32_terminate
	movl	16(%esp), %esi		// the leaf
	xorl	%ebx, %ebx
1:	movl	%ebx, %eax
	movl	%esi, %edx
	call	sev_msr_cpuid_request32
	testl	%eax, %eax
	jnz	.Lvc32_terminate
	// register index i replaces the saved register at 16 - 4i
	movl	%ebx, %eax
	negl	%eax
	movl	%edx, 16(%esp,%eax,4)
	incl	%ebx
	cmpl	$4, %ebx
	jb	1b

	// The answers must keep this an SEV guest.
	cmpl	$0x80000000, %esi
	jne	2f
	cmpl	$0x8000001f, 16(%esp)
	jb	.Lvc32_terminate
2:	cmpl	$0x8000001f, %esi
	jne	3f
	testl	$0x2, 16(%esp)
	jz	.Lvc32_terminate
3:	popl	%esi
	popl	%edx
	popl	%ecx
	popl	%ebx
	popl	%eax
	addl	$4, %esp		// the exit code
	addl	$2, (%esp)		// past CPUID (0F A2)
	iretl

.Lvc32_terminate:
	movl	$MSR_SEV_GHCB, %ecx
	movl	$GHCB_TERM_REQ, %eax	// reason set 0, reason 0
	xorl	%edx, %edx
	wrmsr
	VMGEXIT
	hlt
	jmp	.Lvc32_terminate
	.size	vc_cpuid_handler32, . - vc_cpuid_handler32

// EAX = the encryption bit's position, or 0 when this is no SEV guest with memory
// encryption active. A position outside 32 to 51 (above the 4 GiB the head maps, inside
// a table entry's address bits) halts. Keeps EBX, ESI, EDI, EBP.
	.globl	sev_cbit_position
	.hidden	sev_cbit_position
	.type	sev_cbit_position, @function
sev_cbit_position:
	pushl	%ebx
	movl	$0x80000000, %eax
	cpuid
	cmpl	$0x8000001f, %eax
	jb	.Lno_cbit
	movl	$0x8000001f, %eax
	cpuid
	btl	$1, %eax		// SEV
	jnc	.Lno_cbit
	andl	$0x3f, %ebx
	movl	$MSR_SEV_STATUS, %ecx
	rdmsr
	btl	$0, %eax		// memory encryption active
	jnc	.Lno_cbit
	movl	%ebx, %eax
	cmpl	$32, %eax
	jb	.Lbad_cbit
	cmpl	$51, %eax
	ja	.Lbad_cbit
	popl	%ebx
	ret
.Lno_cbit:
	xorl	%eax, %eax
	popl	%ebx
	ret
.Lbad_cbit:
	hlt
	jmp	.Lbad_cbit
	.size	sev_cbit_position, . - sev_cbit_position

// With the head's tables in CR3 and EFER.LME set, paging off: when sev_status says
// memory encryption, two random words stored with paging off must read back the same
// with paging on through the new tables; otherwise halt. Keeps EBX, ESI, EDI, EBP.
	.globl	sev_cbit_check32
	.hidden	sev_cbit_check32
	.type	sev_cbit_check32, @function
sev_cbit_check32:
	pushl	%ebx
	pushl	%esi
	pushl	%edi
	call	1f
1:	popl	%ebx
	movl	(sev_status - 1b)(%ebx), %eax
	testl	%eax, %eax
	jz	4f
2:	rdrand	%esi
	jnc	2b
3:	rdrand	%edi
	jnc	3b
	leal	(sev_cbit_check_word - 1b)(%ebx), %ecx
	movl	%esi, (%ecx)
	movl	%edi, 4(%ecx)
	movl	%cr0, %edx
	movl	$0x80000001, %eax	// protection and paging
	movl	%eax, %cr0
	cmpl	%esi, (%ecx)
	jne	.Lcbit_mismatch
	cmpl	%edi, 4(%ecx)
	jne	.Lcbit_mismatch
	movl	%edx, %cr0
4:	popl	%edi
	popl	%esi
	popl	%ebx
	ret
.Lcbit_mismatch:
	hlt
	jmp	.Lcbit_mismatch
	.size	sev_cbit_check32, . - sev_cbit_check32

	.section .note.GNU-stack, "", @progbits
