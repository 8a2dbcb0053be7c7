// What the 16-bit setup needs of the machine, in one place: BIOS interrupts, I/O ports,
// memory outside the setup segment, CPUID, MSRs, CR0, the x87 probe, the segment
// registers and the last steps into protected mode.
//
// In the firmware build (real mode, -m16) each one is the instruction itself or a small
// assembly routine. In the host build each one is a call into the SetupMachine a test
// installs (tests/fakes/zorva/fake-bios.h), so the setup runs on the host against a
// scripted BIOS.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zorva::setup {

// Registers of one BIOS call, in the order the call routine pushes and pops them.
struct BiosRegs {
  union {
    struct { uint32_t edi, esi, ebp, _esp, ebx, edx, ecx, eax; };
    struct { uint16_t di, hdi, si, hsi, bp, hbp, _sp, _hsp, bx, hbx, dx, hdx, cx, hcx, ax, hax; };
    struct { uint8_t dil, dih, edi2, edi3, sil, sih, esi2, esi3, bpl, bph, ebp2, ebp3, _spl, _sph,
                     _esp2, _esp3, bl, bh, ebx2, ebx3, dl, dh, edx2, edx3, cl, ch, ecx2, ecx3,
                     al, ah, eax2, eax3; };
  };
  uint16_t gs, fs, es, ds;
  uint32_t eflags;
};
static_assert(sizeof(BiosRegs) == 44);
static_assert(offsetof(BiosRegs, gs) == 32);
static_assert(offsetof(BiosRegs, eflags) == 40);

inline constexpr uint32_t kFlagCarry = 1u << 0;
inline constexpr uint32_t kFlagZero = 1u << 6;

struct CpuidResult {
  uint32_t eax, ebx, ecx, edx;
};

// x87 status and control words after FNINIT (0xffff each when no FPU answers).
struct FpuWords {
  uint16_t status;
  uint16_t control;
};

inline constexpr uint32_t kCr0Em = 1u << 2;
inline constexpr uint32_t kCr0Ts = 1u << 3;

// Loads every register from in, executes INT int_no and stores every register and the
// flags into out when it is not null. The caller's registers, segments and flags survive.
extern "C" void bios_call(uint8_t int_no, const BiosRegs *in, BiosRegs *out);

#if CORVANE_FIRMWARE

// Enters 32-bit protected mode with the boot GDT loaded and jumps to entry with ESI =
// boot_params (both linear addresses). Written in assembly (pm-jump.S).
extern "C" [[noreturn]] void protected_mode_jump(uint32_t entry, uint32_t boot_params);

inline uint8_t port_in8(uint16_t port) {
  uint8_t v;
  asm volatile("inb %w1, %b0" : "=a"(v) : "Nd"(port));
  return v;
}
inline void port_out8(uint8_t value, uint16_t port) { asm volatile("outb %b0, %w1" : : "a"(value), "Nd"(port)); }
inline void port_out16(uint16_t value, uint16_t port) { asm volatile("outw %w0, %w1" : : "a"(value), "Nd"(port)); }

inline uint16_t data_segment() {
  uint16_t s;
  asm("movw %%ds, %0" : "=rm"(s));
  return s;
}

inline uint16_t far_segment_fs() {
  uint16_t s;
  asm volatile("movw %%fs, %0" : "=rm"(s));
  return s;
}
inline uint16_t far_segment_gs() {
  uint16_t s;
  asm volatile("movw %%gs, %0" : "=rm"(s));
  return s;
}

inline uint16_t stack_pointer() {
  uint16_t sp;
  asm volatile("movw %%sp, %0" : "=rm"(sp));
  return sp;
}

// Objects of the setup are addressed by their offset in its segment.
inline uint16_t ds_offset(const void *p) { return static_cast<uint16_t>(reinterpret_cast<uintptr_t>(p)); }
inline void *ds_pointer(uint16_t offset) { return reinterpret_cast<void *>(uintptr_t{offset}); }

inline uint8_t far_read8(uint16_t seg, uint16_t off) {
  uint8_t v;
  asm volatile("movw %w1, %%fs\n\tmovb %%fs:(%2), %0" : "=q"(v) : "rm"(seg), "r"(uint32_t{off}) : "memory");
  return v;
}
inline uint16_t far_read16(uint16_t seg, uint16_t off) {
  uint16_t v;
  asm volatile("movw %w1, %%fs\n\tmovw %%fs:(%2), %0" : "=r"(v) : "rm"(seg), "r"(uint32_t{off}) : "memory");
  return v;
}
inline uint32_t far_read32(uint16_t seg, uint16_t off) {
  uint32_t v;
  asm volatile("movw %w1, %%fs\n\tmovl %%fs:(%2), %0" : "=r"(v) : "rm"(seg), "r"(uint32_t{off}) : "memory");
  return v;
}
inline void far_write16(uint16_t seg, uint16_t off, uint16_t v) {
  asm volatile("movw %w0, %%fs\n\tmovw %1, %%fs:(%2)" : : "rm"(seg), "r"(v), "r"(uint32_t{off}) : "memory");
}

inline CpuidResult cpu_cpuid(uint32_t leaf, uint32_t subleaf) {
  CpuidResult r;
  asm volatile("cpuid" : "=a"(r.eax), "=b"(r.ebx), "=c"(r.ecx), "=d"(r.edx) : "a"(leaf), "c"(subleaf));
  return r;
}
inline uint64_t cpu_rdmsr(uint32_t msr) {
  uint32_t lo, hi;
  asm volatile("rdmsr" : "=a"(lo), "=d"(hi) : "c"(msr));
  return (uint64_t{hi} << 32) | lo;
}
inline void cpu_wrmsr(uint32_t msr, uint64_t value) {
  asm volatile("wrmsr" : : "c"(msr), "a"(uint32_t(value)), "d"(uint32_t(value >> 32)) : "memory");
}
inline uint32_t cpu_read_cr0() {
  uint32_t v;
  asm volatile("movl %%cr0, %0" : "=r"(v));
  return v;
}
inline void cpu_write_cr0(uint32_t v) { asm volatile("movl %0, %%cr0" : : "r"(v) : "memory"); }
inline FpuWords cpu_fpu_probe() {
  uint16_t status = 0xffff, control = 0xffff;
  asm volatile("fninit\n\tfnstsw %0\n\tfnstcw %1" : "+m"(status), "+m"(control));
  return {status, control};
}

[[noreturn]] inline void cpu_halt_forever() {
  for (;;) asm volatile("hlt");
}

inline void cpu_disable_interrupts() { asm volatile("cli" ::: "memory"); }

// Far-calls the loader's hook (a real-mode segment:offset). It may change any register.
inline void call_loader_hook(uint32_t far_address) {
  asm volatile("pushal\n\tpushw %%ds\n\tpushw %%es\n\tlcallw *%0\n\tpopw %%es\n\tpopw %%ds\n\tpopal"
               : : "m"(far_address) : "memory", "cc");
}

inline void cpu_load_idt(uint16_t limit, uint32_t base) {
  struct [[gnu::packed]] { uint16_t limit; uint32_t base; } idtr{limit, base};
  asm volatile("lidtl %0" : : "m"(idtr));
}
inline void cpu_load_gdt(const void *gdtr) { asm volatile("lgdtl %0" : : "m"(*static_cast<const uint8_t(*)[6]>(gdtr))); }

#else  // host build

// The machine a host test provides. Each member stands for the instruction or routine of
// the same name above.
struct SetupMachine {
  virtual ~SetupMachine() = default;
  virtual void bios(uint8_t int_no, const BiosRegs &in, BiosRegs *out) = 0;
  virtual uint8_t in8(uint16_t port) = 0;
  virtual void out8(uint8_t value, uint16_t port) = 0;
  virtual void out16(uint16_t value, uint16_t port) = 0;
  virtual uint16_t data_segment() = 0;
  virtual uint16_t stack_pointer() = 0;
  virtual uint16_t ds_offset(const void *p) = 0;
  virtual void *ds_pointer(uint16_t offset) = 0;
  virtual uint8_t *linear(uint16_t seg, uint16_t off, size_t n) = 0;  // n bytes at seg:off
  virtual CpuidResult cpuid(uint32_t leaf, uint32_t subleaf) = 0;
  virtual uint64_t rdmsr(uint32_t msr) = 0;
  virtual void wrmsr(uint32_t msr, uint64_t value) = 0;
  virtual uint32_t read_cr0() = 0;
  virtual void write_cr0(uint32_t value) = 0;
  virtual FpuWords fpu_probe() = 0;
  [[noreturn]] virtual void halt() = 0;
  virtual void disable_interrupts() = 0;
  virtual void loader_hook(uint32_t far_address) = 0;
  virtual void load_idt(uint16_t limit, uint32_t base) = 0;
  virtual void load_gdt(uint16_t limit, uint32_t base) = 0;
  [[noreturn]] virtual void jump32(uint32_t entry, uint32_t boot_params) = 0;
};

extern SetupMachine *setup_machine;

[[noreturn]] void protected_mode_jump(uint32_t entry, uint32_t boot_params);
uint8_t port_in8(uint16_t port);
void port_out8(uint8_t value, uint16_t port);
void port_out16(uint16_t value, uint16_t port);
uint16_t data_segment();
uint16_t far_segment_fs();
uint16_t far_segment_gs();
uint16_t stack_pointer();
uint16_t ds_offset(const void *p);
void *ds_pointer(uint16_t offset);
uint8_t far_read8(uint16_t seg, uint16_t off);
uint16_t far_read16(uint16_t seg, uint16_t off);
uint32_t far_read32(uint16_t seg, uint16_t off);
void far_write16(uint16_t seg, uint16_t off, uint16_t v);
CpuidResult cpu_cpuid(uint32_t leaf, uint32_t subleaf);
uint64_t cpu_rdmsr(uint32_t msr);
void cpu_wrmsr(uint32_t msr, uint64_t value);
uint32_t cpu_read_cr0();
void cpu_write_cr0(uint32_t v);
FpuWords cpu_fpu_probe();
[[noreturn]] void cpu_halt_forever();
void cpu_disable_interrupts();
void call_loader_hook(uint32_t far_address);
void cpu_load_idt(uint16_t limit, uint32_t base);
void cpu_load_gdt(const void *gdtr);

#endif

}  // namespace zorva::setup
