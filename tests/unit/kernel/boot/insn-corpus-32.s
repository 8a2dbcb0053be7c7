# Instructions for the decoder's differential test in 32-bit mode, encoded by llvm-mc.
  inb %dx, %al
  inw %dx, %ax
  inl $0x60, %eax
  outb %al, %dx
  outw %ax, $0x80
  rep outsb (%esi), %dx
  rep insw %dx, %es:(%edi)
  rep outsb (%si), %dx
  cpuid
  rdtsc
  incl %eax
  decl %ebx
  pushl %es
  popl %ds
  pusha
  daa
  aam $10
  aad $10
  lds (%eax), %ecx
  les 0x10(%eax), %ecx
  ljmp $0x10, $0x12345678
  ljmpw $0x10, $0x1234
  lcall $0x10, $0x12345678
  movl 0x12345678, %eax
  movl (%bx,%si), %eax
  movl 0x1234(%bp), %eax
  movl 0x12345678(,%eax,4), %ecx
  movl %eax, 0x12345678
  movw %ax, 0x1234
  vaddps %ymm1, %ymm2, %ymm3
  vaddps %zmm1, %zmm2, %zmm3
  vpermq $0x1b, %ymm1, %ymm2
  pshufd $0x1b, %xmm1, %xmm0
  into
  arpl %ax, %bx
