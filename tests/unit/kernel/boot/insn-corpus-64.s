# Instructions for the decoder's differential test in 64-bit mode, encoded by llvm-mc.
# Port and string I/O in every width, with REP and address-size prefixes
  inb %dx, %al
  inw %dx, %ax
  inl %dx, %eax
  inb $0x60, %al
  inw $0x60, %ax
  inl $0x60, %eax
  outb %al, %dx
  outw %ax, %dx
  outl %eax, %dx
  outb %al, $0x80
  outw %ax, $0x80
  outl %eax, $0x80
  insb %dx, %es:(%rdi)
  insw %dx, %es:(%rdi)
  insl %dx, %es:(%rdi)
  outsb (%rsi), %dx
  outsw (%rsi), %dx
  outsl (%rsi), %dx
  rep insb %dx, %es:(%rdi)
  rep outsb (%rsi), %dx
  rep outsw (%rsi), %dx
  rep outsl (%rsi), %dx
  rep insl %dx, %es:(%edi)
  rep outsb (%esi), %dx
  rep movsq
  rep stosb
  repne scasb
# The instructions that raise #VC
  cpuid
  rdtsc
  rdtscp
  rdmsr
  wrmsr
  vmmcall
  wbinvd
  monitor
  mwait
# Addressing forms
  movl (%rax), %ecx
  movl 0x12345678(%rip), %ecx
  movl 0x12(%rsp), %ecx
  movl 0x12345678(%rax,%rbx,8), %ecx
  movl 0x12345678, %ecx
  movl (%r13), %ecx
  movl (%r12), %ecx
  movl (%eax), %ecx
  movq (%r8,%r9,2), %r10
  movw $0x1234, 0x10(%rbp)
  movq $-1, 0x10(%rbp)
  movabsq $0x123456789abcdef0, %rax
  movabsb 0x123456789abcdef0, %al
  movabsq %rax, 0x123456789abcdef0
  leaq 0x10(%rip), %rdi
  imulq $0x12345, %rax, %rcx
  imulw $0x12, %ax, %cx
  testb $1, (%rax)
  testw $0x1234, %ax
  enter $0x10, $1
  callq *%rax
  jmpq *0x10(%rip)
  callq .+0x100
  jmp .+0x10
  jne .+0x1000
  retq $8
  pushq $0x12345678
  pushw $0x1234
  lock cmpxchg16b (%rdi)
# SSE, AVX, AVX-512, BMI and friends
  pshufd $0x1b, %xmm1, %xmm0
  palignr $8, %xmm1, %xmm0
  movss (%rax), %xmm1
  movsd %xmm1, (%rax)
  movupd %xmm2, %xmm3
  vaddps %ymm1, %ymm2, %ymm3
  vpshufb %xmm1, %xmm2, %xmm3
  vpermq $0x1b, %ymm1, %ymm2
  vpgatherdd %ymm0, (%rax,%ymm1,4), %ymm2
  vbroadcastss (%rax), %ymm0
  vfmadd231ps %zmm1, %zmm2, %zmm3
  vaddps 0x40(%rax), %zmm1, %zmm2
  vpternlogd $0xff, %zmm1, %zmm2, %zmm3
  vpsrlw $4, %xmm1, %xmm2
  vpslldq $4, %ymm1, %ymm2
  vprold $3, %zmm1, %zmm2
  vcvtph2ps %xmm1, %ymm2
  vpcmpub $1, %zmm1, %zmm2, %k1
  vaddph %zmm1, %zmm2, %zmm3
  vfmadd231ph %zmm1, %zmm2, %zmm3
  kmovw %k1, %eax
  andnl %eax, %ebx, %ecx
  blsrq %rax, %rbx
  shlxq %rax, %rbx, %rcx
  rorxl $3, %eax, %ebx
  pdepq %rax, %rbx, %rcx
  crc32b %al, %ecx
  crc32q %rax, %rcx
  movbel (%rax), %ecx
  popcntq %rax, %rcx
  tzcntl %eax, %ecx
  aesenc %xmm1, %xmm2
  pclmulqdq $0x11, %xmm1, %xmm2
  sha256rnds2 %xmm0, %xmm1, %xmm2
  vzeroupper
  xbegin .+0x100
  xabort $1
  endbr64
  rdrand %eax
  rdseed %rax
  rdfsbase %rax
  vpermil2ps $0, %xmm1, %xmm2, %xmm3, %xmm4
  vprotb $3, %xmm1, %xmm2
  bextrl $0x1234, %eax, %ebx
  blcfill %eax, %ebx
  extrq $3, $4, %xmm1
  insertq $3, $4, %xmm1, %xmm2
  ldtilecfg (%rax)
  tileloadd (%rax,%rbx,1), %tmm1
  tdpbssd %tmm1, %tmm2, %tmm3
  vpdpbusd %zmm1, %zmm2, %zmm3
  vp2intersectd %zmm1, %zmm2, %k2
  movdir64b (%rax), %rbx
  enqcmd (%rax), %rbx
  movdiri %eax, (%rbx)
# AVX-512 and half-precision forms with masks, broadcasts and rounding
  vaddps (%rax){1to16}, %zmm1, %zmm2
  vaddps {rn-sae}, %zmm1, %zmm2, %zmm3
  vmovdqu8 %zmm1, %zmm2 {%k1} {z}
  vmovdqu16 0x1000(%rax), %zmm2
  vpcompressb %zmm1, (%rax) {%k1}
  vcvtph2psx %ymm1, %zmm2
  vcvtsh2ss %xmm1, %xmm2, %xmm3
  vmovw %eax, %xmm1
  vmovsh (%rax), %xmm1
  vfcmaddcph %zmm1, %zmm2, %zmm3
  vgetexpph %zmm1, %zmm2
  vrcpph %zmm1, %zmm2
  vcvttph2qq %xmm1, %zmm2
  vcvtusi2sh %eax, %xmm1, %xmm2
  vscalefph %zmm1, %zmm2, %zmm3
  vgatherdps 0x10(%rax,%zmm1,4), %zmm2 {%k1}
  vscatterdps %zmm2, 0x10(%rax,%zmm1,4) {%k1}
  vgatherpf0dps 0x10(%rax,%zmm1,4) {%k1}
  vpshldvd %zmm1, %zmm2, %zmm3
  vpopcntb %zmm1, %zmm2
  vpermi2b %zmm1, %zmm2, %zmm3
  vrangeps $1, %zmm1, %zmm2, %zmm3
  vfpclassps $1, %zmm1, %k1
  vgf2p8affineqb $1, %zmm1, %zmm2, %zmm3
  vcvtne2ps2bf16 %zmm1, %zmm2, %zmm3
  kandw %k1, %k2, %k3
  kaddb %k1, %k2, %k3
  kunpckbw %k1, %k2, %k3
  kshiftlw $3, %k1, %k2
  kortestq %k1, %k2
  vpdpbusd %ymm1, %ymm2, %ymm3
  tilezero %tmm0
  tilestored %tmm1, (%rax,%rbx,1)
  tdpbf16ps %tmm1, %tmm2, %tmm3
  sttilecfg (%rax)
