// Writes reproducible filler that compresses like a kernel's code and data, for the large
// variant of the test kernel proper (and with it the decompression benchmark's realistic
// input): functions of common x86-64 instruction forms, and data blocks of strings,
// pointer tables, small integers and sparse structures, in about a 3:2 mixture.
//
//   make-padding OUT SIZE
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

struct Rng {
  uint64_t s = 0x9e3779b97f4a7c15ull;
  uint64_t next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
  }
  unsigned below(unsigned n) { return static_cast<unsigned>(next() % n); }
  // Compiled code favours a few registers.
  unsigned reg() { return below(4) ? below(3) : below(8); }
  // Small values are far more common than large ones in both code and data.
  uint32_t skewed() { return static_cast<uint32_t>(next() >> (40 + below(24))); }
};

struct Out {
  std::vector<uint8_t> bytes;
  void b(uint32_t v) { bytes.push_back(static_cast<uint8_t>(v)); }
  void le(uint64_t v, int n) {
    for (int i = 0; i < n; ++i) b(static_cast<uint8_t>(v >> (8 * i)));
  }
};

constexpr uint64_t kKernelText = 0xffffffff81000000ull;

void function(Rng &r, Out &o) {
  // Prologue: frame pointer, some callee-saved registers, a stack frame.
  o.b(0x55), o.b(0x48), o.b(0x89), o.b(0xe5);
  for (unsigned i = r.below(4); i; --i) o.b(0x41), o.b(0x54 + r.below(4));
  o.b(0x48), o.b(0x83), o.b(0xec), o.b(8 * (1 + r.below(12)));
  for (unsigned n = 8 + r.below(90); n; --n) {
    const unsigned reg = r.reg(), reg2 = r.reg();
    switch (r.below(12)) {
      case 0: o.b(0x48), o.b(0x8b), o.b(0x45 | reg << 3), o.b(-8 * static_cast<int>(1 + r.below(16))); break;
      case 1: o.b(0x48), o.b(0x89), o.b(0x45 | reg << 3), o.b(-8 * static_cast<int>(1 + r.below(16))); break;
      case 2: o.b(0xb8 + reg), o.le(r.skewed(), 4); break;
      case 3: o.b(0xe8), o.le(static_cast<uint32_t>(-static_cast<int>(r.below(1 << 22))), 4); break;
      case 4: o.b(0x48), o.b(0x83), o.b(0xf8 + reg), o.b(r.below(64)); break;
      case 5: o.b(0x70 + r.below(16)), o.b(r.below(128)); break;
      case 6: o.b(0x48), o.b(0x8d), o.b(0x05 | reg << 3), o.le(r.below(1 << 24), 4); break;
      case 7: o.b(0x48), o.b(0x85), o.b(0xc0 | reg << 3 | reg); break;
      case 8: o.b(0x48), o.b(0x01 + 0x28 * r.below(2)), o.b(0xc0 | reg << 3 | reg2); break;
      case 9: o.b(0x31), o.b(0xc0 | reg << 3 | reg); break;
      case 10: o.b(0x48), o.b(0x8b), o.b(0x40 | reg << 3 | reg2), o.b(8 * r.below(16)); break;
      default: o.b(0x0f), o.b(0x84 + r.below(2)), o.le(r.below(1 << 12), 4); break;
    }
  }
  o.b(0x48), o.b(0x83), o.b(0xc4), o.b(8 * (1 + r.below(12)));
  o.b(0x5b), o.b(0x5d), o.b(0xc3);
  while (o.bytes.size() % 16) o.b(0xcc);
}

void data(Rng &r, Out &o) {
  static const char *const kWords[] = {"device", "driver", "failed", "to", "allocate", "memory", "for", "%s",
                                       "%d", "%llx", "irq", "dma", "buffer", "timeout", "reset", "enable",
                                       "disable", "port", "link", "queue", "error", "invalid", "state\n", "pci"};
  const unsigned count = 16 + r.below(200);
  switch (r.below(4)) {
    case 0:  // message strings
      for (unsigned i = 0; i < count; ++i) {
        for (unsigned w = 1 + r.below(6); w; --w) {
          for (const char *p = kWords[r.below(sizeof kWords / sizeof *kWords)]; *p; ++p) o.b(*p);
          o.b(w > 1 ? ' ' : 0);
        }
      }
      break;
    case 1:  // pointer tables
      for (unsigned i = 0; i < count; ++i) o.le(kKernelText + (uint64_t{r.below(1 << 20)} << 4), 8);
      break;
    case 2:  // small integers
      for (unsigned i = 0; i < count; ++i) o.le(r.skewed() & 0xffff, 4);
      break;
    default:  // structures: a pointer, a size, flags, padding
      for (unsigned i = 0; i < count; ++i) {
        o.le(r.below(3) ? kKernelText + (uint64_t{r.below(1 << 20)} << 4) : 0, 8);
        o.le(r.skewed() & 0xfff, 4), o.le(1u << r.below(8), 4), o.le(0, 8);
      }
      break;
  }
  while (o.bytes.size() % 8) o.b(0);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make-padding OUT SIZE\n");
    return 2;
  }
  const size_t size = std::strtoull(argv[2], nullptr, 0);
  Rng r;
  Out o;
  o.bytes.reserve(size + 8192);
  while (o.bytes.size() < size) r.below(5) < 3 ? function(r, o) : data(r, o);
  o.bytes.resize(size);
  FILE *f = std::fopen(argv[1], "wb");
  if (!f || std::fwrite(o.bytes.data(), 1, size, f) != size || std::fclose(f) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
