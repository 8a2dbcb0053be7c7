#include "kernel/setup/cpu-check.h"

#include "kernel/setup/setup-cmdline.h"
#include "kernel/setup/setup-console.h"
#include "kernel/setup/setup-printf.h"
#include "kernel/setup/setup-seam.h"
#include "kernel/setup/setup-string.h"

namespace zorva::setup {

SetupCpu setup_cpu;

namespace {

// Words: 0 CPUID 1 EDX, 1 CPUID 0x80000001 EDX, 4 CPUID 1 ECX, 6 CPUID 0x80000001 ECX,
// 16 CPUID 7 ECX.
constexpr int kWordStd = 0, kWordExt = 1, kWordStdEcx = 4, kWordExtEcx = 6, kWordLeaf7Ecx = 16;

constexpr uint32_t bit(int n) { return 1u << n; }
constexpr uint32_t kFpu = bit(0), kCx8 = bit(8), kPae = bit(6), kSse = bit(25), kSse2 = bit(26), kLm = bit(29);

// fpu, msr, pae, cx8, cmov, fxsr, sse, sse2 and lm; nothing in the later words.
constexpr uint32_t kRequired[] = {0x07008161, 0x20000000};
constexpr uint32_t required(int word) { return word < 2 ? kRequired[word] : 0; }

// {word, bit, name} in ascending (word, bit) order; 21:31 with an empty name ends it.
constexpr char kFeatureNames[] =
    "\x00\x00" "fpu\0" "\x00\x05" "msr\0" "\x00\x06" "pae\0" "\x00\x08" "cx8\0" "\x00\x0f" "cmov\0"
    "\x00\x18" "fxsr\0" "\x00\x19" "sse\0" "\x00\x1a" "sse2\0" "\x01\x1d" "lm\0" "\x03\x14" "nopl\0"
    "\x03\x19" "cpuid\0" "\x15\x1f";

const char *feature_name(int word, int bitno) {
  const char *p = kFeatureNames;
  for (;;) {
    int w = static_cast<uint8_t>(p[0]), b = static_cast<uint8_t>(p[1]);
    const char *name = p + 2;
    if (w > word || (w == word && b >= bitno)) return (w == word && b == bitno && *name) ? name : nullptr;
    p = name + strnlen(name, 16) + 1;
  }
}

bool vendor_is(const char *name) { return !memcmp(setup_cpu.vendor, name, 12); }

bool fpu_present() {
  uint32_t cr0 = cpu_read_cr0();
  if (cr0 & (kCr0Em | kCr0Ts)) cpu_write_cr0(cr0 & ~(kCr0Em | kCr0Ts));
  FpuWords w = cpu_fpu_probe();
  return w.status == 0 && (w.control & 0x103f) == 0x003f;
}

void read_std_flags() {
  CpuidResult r = cpu_cpuid(1, 0);
  setup_cpu.flags[kWordStd] = r.edx;
  setup_cpu.flags[kWordStdEcx] = r.ecx;
}

void load_flags() {
  if (setup_cpu.loaded) return;
  setup_cpu.loaded = true;
  if (fpu_present()) setup_cpu.flags[kWordStd] |= kFpu;

  CpuidResult r = cpu_cpuid(0, 0);
  uint32_t max_leaf = r.eax;
  setup_cpu.vendor[0] = r.ebx;
  setup_cpu.vendor[1] = r.edx;
  setup_cpu.vendor[2] = r.ecx;
  if (max_leaf >= 1 && max_leaf <= 0xffff) {
    r = cpu_cpuid(1, 0);
    setup_cpu.flags[kWordStd] = r.edx;
    setup_cpu.flags[kWordStdEcx] = r.ecx;
    setup_cpu.level = setup_cpu.family = (r.eax >> 8) & 15;
    setup_cpu.model = (r.eax >> 4) & 15;
    if (setup_cpu.family >= 6) setup_cpu.model += ((r.eax >> 16) & 15) << 4;
  }
  if (max_leaf >= 7 && max_leaf <= 0xffff) setup_cpu.flags[kWordLeaf7Ecx] = cpu_cpuid(7, 0).ecx;
  uint32_t max_ext = cpu_cpuid(0x80000000, 0).eax;
  if (max_ext >= 0x80000001 && max_ext <= 0x8000ffff) {
    r = cpu_cpuid(0x80000001, 0);
    setup_cpu.flags[kWordExt] = r.edx;
    setup_cpu.flags[kWordExtEcx] = r.ecx;
  }
}

// The missing-feature words; the result has bit i set for each word i missing something.
uint32_t check_flags() {
  uint32_t err = 0;
  for (int i = 0; i < kCpuFeatureWords; ++i) {
    setup_cpu.missing[i] = required(i) & ~setup_cpu.flags[i];
    if (setup_cpu.missing[i]) err |= bit(i);
  }
  return err;
}

uint32_t apply_workarounds(uint32_t err) {
  const uint32_t missing = setup_cpu.missing[kWordStd];
  if (vendor_is("AuthenticAMD") && !(missing & ~(kSse | kSse2))) {
    // Some AMD processors come up with SSE hidden behind a hardware-configuration bit.
    cpu_wrmsr(0xc0010015, cpu_rdmsr(0xc0010015) & ~uint64_t{bit(15)});
    read_std_flags();
    return check_flags();
  }
  if (vendor_is("CentaurHauls") && missing == kCx8 && setup_cpu.model >= 6) {
    // VIA processors report CMPXCHG8B only when told to.
    cpu_wrmsr(0x1107, cpu_rdmsr(0x1107) | 0x82);
    setup_cpu.flags[kWordStd] |= kCx8;
    return check_flags();
  }
  if (vendor_is("GenuineTMx86")) {
    // Transmeta: open the feature mask for one read of CPUID 1.
    uint64_t saved = cpu_rdmsr(0x80860004);
    cpu_wrmsr(0x80860004, (saved & ~uint64_t{0xffffffff}) | 0xffffffff);
    setup_cpu.flags[kWordStd] = cpu_cpuid(1, 0).edx;
    cpu_wrmsr(0x80860004, saved);
    return check_flags();
  }
  if (vendor_is("GenuineIntel") && missing == kPae && setup_cpu.level == 6 &&
      (setup_cpu.model == 9 || setup_cpu.model == 13)) {
    // Pentium M parts that have PAE but do not say so.
    if (setup_option_present("forcepae")) {
      setup_puts("WARNING: Forcing PAE in CPU flags\n");
      setup_cpu.flags[kWordStd] |= kPae;
      return check_flags();
    }
    setup_puts("WARNING: PAE disabled. Use parameter 'forcepae' to enable at your own risk!\n");
  }
  return err;
}

void print_level(const char *fmt, int level) {
  char name[16];
  if (level == kCpuLevelLongMode) setup_sprintf(name, sizeof(name), "x86-64");
  else setup_sprintf(name, sizeof(name), "i%d86", level == 15 ? 6 : level);
  setup_printf(fmt, name);
}

}  // namespace

int cpu_check(int *level, int *req_level, uint32_t *err) {
  memset(setup_cpu.flags, 0, sizeof(setup_cpu.flags));
  setup_cpu.level = 4;
  load_flags();
  uint32_t e = check_flags();
  if (setup_cpu.flags[kWordExt] & kLm) setup_cpu.level = kCpuLevelLongMode;
  if (e == bit(kWordStd)) e = apply_workarounds(e);

  *level = setup_cpu.level;
  *req_level = kCpuLevelLongMode;
  *err = e;
  return (setup_cpu.level < kCpuLevelLongMode || e) ? -1 : 0;
}

int cpu_validate() {
  int level, req_level;
  uint32_t err;
  if (!cpu_check(&level, &req_level, &err)) return 0;
  if (level < req_level) {
    print_level("This kernel requires an %s CPU, ", req_level);
    print_level("but only detected an %s CPU.\n", level);
    return -1;
  }
  setup_puts("This kernel requires the following features not present on the CPU:\n");
  for (int i = 0; i < kCpuFeatureWords; ++i)
    for (int b = 0; b < 32; ++b) {
      if (!(setup_cpu.missing[i] & bit(b))) continue;
      if (const char *name = feature_name(i, b)) setup_printf("%s ", name);
      else setup_printf("%d:%d ", i, b);
    }
  setup_putchar('\n');
  return -1;
}

}  // namespace zorva::setup
