// Fixture of the decompressor tests: a fake physical memory (low memory and an output
// buffer) behind phys_to_ptr, a serial port that records what the boot path prints, a
// halt that throws, and builders for kernel proper payloads (ELF + relocation lists,
// gzip'd with the host's zlib).
#pragma once

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "kernel/boot/boot-heap.h"
#include "kernel/boot/boot-params-ptr.h"
#include "kernel/boot/cpu-seam.h"
#include "kernel/boot/early-console.h"
#include "kernel/boot/kernel-payload.h"
#include "kernel/boot/phys-mem.h"
#include "kernel/boot/unpack-kernel.h"
#include "kernel/boot/port-io.h"
#include "kernel/include/elf.h"
#include "tests/support/gzip.h"

namespace zorva::test {

// Thrown by the halt hook; what the console showed up to the halt.
struct Halted {
  std::string console;
};

inline constexpr uint64_t kOutPhys = 0x8000000;  // 128 MiB, 2 MiB aligned
inline constexpr uint64_t kLowMemSize = 0x100000;
inline constexpr uint16_t kSerialPort = 0x3f8;

struct FakeMemory {
  std::vector<uint8_t> low = std::vector<uint8_t>(kLowMemSize, 0);
  std::vector<uint8_t> out;  // at kOutPhys
  std::string console;

  static FakeMemory *current;

  volatile uint8_t *map(uint64_t phys) {
    if (phys < low.size()) return low.data() + phys;
    if (phys >= kOutPhys && phys - kOutPhys < out.size()) return out.data() + (phys - kOutPhys);
    return reinterpret_cast<volatile uint8_t *>(static_cast<uintptr_t>(phys));
  }
};
inline FakeMemory *FakeMemory::current = nullptr;

// One PT_LOAD (or other) program header and the file bytes behind it.
struct Segment {
  uint64_t dest;       // p_paddr - 16 MiB
  uint64_t file_off;   // p_offset
  std::vector<uint8_t> bytes;
  uint64_t memsz = 0;  // 0: the file size
  uint64_t align = ELF_SEGMENT_ALIGN;
  uint32_t type = PT_LOAD;
};

inline void put32(std::vector<uint8_t> &v, size_t off, uint32_t x) { std::memcpy(v.data() + off, &x, 4); }
inline void put64(std::vector<uint8_t> &v, size_t off, uint64_t x) { std::memcpy(v.data() + off, &x, 8); }
inline uint32_t get32(const uint8_t *p) {
  uint32_t x;
  std::memcpy(&x, p, 4);
  return x;
}
inline uint64_t get64(const uint8_t *p) {
  uint64_t x;
  std::memcpy(&x, p, 8);
  return x;
}

// An ELF64 executable: header, program headers at 64, segment bytes at their offsets.
inline std::vector<uint8_t> build_elf(uint64_t entry_phys, const std::vector<Segment> &segs) {
  size_t size = sizeof(Elf64_Ehdr) + segs.size() * sizeof(Elf64_Phdr);
  for (const Segment &s : segs) size = std::max<size_t>(size, s.file_off + s.bytes.size());
  std::vector<uint8_t> elf(size, 0);
  Elf64_Ehdr eh{};
  eh.e_ident[0] = ELFMAG0;
  eh.e_ident[1] = ELFMAG1;
  eh.e_ident[2] = ELFMAG2;
  eh.e_ident[3] = ELFMAG3;
  eh.e_ident[EI_CLASS] = ELFCLASS64;
  eh.e_ident[EI_DATA] = ELFDATA2LSB;
  eh.e_type = ET_EXEC;
  eh.e_machine = EM_X86_64;
  eh.e_entry = entry_phys;
  eh.e_phoff = sizeof(Elf64_Ehdr);
  eh.e_ehsize = sizeof(Elf64_Ehdr);
  eh.e_phentsize = sizeof(Elf64_Phdr);
  eh.e_phnum = static_cast<uint16_t>(segs.size());
  std::memcpy(elf.data(), &eh, sizeof eh);
  for (size_t i = 0; i < segs.size(); ++i) {
    const Segment &s = segs[i];
    Elf64_Phdr ph{};
    ph.p_type = s.type;
    ph.p_flags = PF_R | PF_X;
    ph.p_offset = s.file_off;
    ph.p_paddr = RELOC_LINK_PHYS + s.dest;
    ph.p_vaddr = RELOC_LINK_VIRT + s.dest;
    ph.p_filesz = s.bytes.size();
    ph.p_memsz = s.memsz ? s.memsz : s.bytes.size();
    ph.p_align = s.align;
    std::memcpy(elf.data() + sizeof(Elf64_Ehdr) + i * sizeof(Elf64_Phdr), &ph, sizeof ph);
    std::memcpy(elf.data() + s.file_off, s.bytes.data(), s.bytes.size());
  }
  return elf;
}

// The payload layout of tools/zorva-relocs: ELF, zeros to a 4-byte boundary (or to
// lists_at), then 0, the 64-bit list, 0, the 32-bit list.
inline std::vector<uint8_t> with_lists(std::vector<uint8_t> elf, const std::vector<uint32_t> &w64,
                                       const std::vector<uint32_t> &w32, size_t lists_at = 0) {
  size_t at = std::max((elf.size() + 3) / 4 * 4, lists_at);
  elf.resize(at, 0);
  auto put = [&elf](uint32_t w) {
    size_t off = elf.size();
    elf.resize(off + 4);
    put32(elf, off, w);
  };
  put(RELOC_LIST_END);
  for (uint32_t w : w64) put(w);
  put(RELOC_LIST_END);
  for (uint32_t w : w32) put(w);
  return elf;
}

// The relocation entry naming offset off of the kernel proper.
inline uint32_t entry_at(uint64_t off) { return static_cast<uint32_t>(RELOC_LINK_VIRT + off); }

// gzip(data, level = 9, name = nullptr): a gzip member made by the host's zlib.
using support::gzip;

class DecompressorTest : public ::testing::Test {
 protected:
  FakeMemory mem;
  std::vector<uint8_t> gz;  // the payload the image carries
  payload_constants constants{};
  std::vector<std::string> errors;  // messages of the decompression callback
  static DecompressorTest *current;

  void SetUp() override {
    current = this;
    FakeMemory::current = &mem;
    cpu_hooks = {};
    cpu_hooks.phys_to_ptr = [](uint64_t phys) { return FakeMemory::current->map(phys); };
    cpu_hooks.inb = [](uint16_t port) -> uint8_t { return port == kSerialPort + 5 ? 0x20 : 0xff; };
    cpu_hooks.outb = [](uint8_t v, uint16_t port) {
      if (port == kSerialPort) FakeMemory::current->console.push_back(char(v));
    };
    cpu_hooks.halt = [] { throw Halted{FakeMemory::current->console}; };
    ptr_to_phys_hook = nullptr;
    boot_heap = {};
    port_io_ops = {};
    early_serial_base = kSerialPort;  // unpack_kernel's own messages reach the console
    vga_lines = vga_cols = 0;
    boot_params_ptr = nullptr;
  }

  void TearDown() override {
    cpu_hooks = {};
    ptr_to_phys_hook = nullptr;
    boot_heap = {};
    early_serial_base = 0;
    vga_lines = vga_cols = 0;
    boot_params_ptr = nullptr;
    kernel_payload_set(nullptr, payload_constants{});
    FakeMemory::current = nullptr;
    current = nullptr;
  }

  // Makes payload (the decompressed output) the image's gzip payload, with the given
  // constants, and an output buffer of kernel_output_size() bytes.
  void use_payload(const std::vector<uint8_t> &payload, uint64_t total_size, uint64_t reloc_bound,
                   const char *gzip_name = nullptr) {
    use_gzip(gzip(payload, 9, gzip_name), payload.size(), total_size, reloc_bound);
  }

  void use_gzip(std::vector<uint8_t> member, uint64_t output_len, uint64_t total_size, uint64_t reloc_bound) {
    gz = std::move(member);
    constants = payload_constants{};
    constants.input_len = gz.size();
    constants.output_len = output_len;
    constants.kernel_total_size = total_size;
    constants.reloc_bound = reloc_bound;
    constants.link_address_phys = RELOC_LINK_PHYS;
    constants.link_address_virt = RELOC_LINK_VIRT;
    kernel_payload_set(gz.data(), constants);
    mem.out.assign(kernel_output_size(), 0xcc);
    boot_heap = {};  // a halt of an earlier case left its allocations behind
    errors.clear();
  }

  static void record_error(const char *message) { current->errors.emplace_back(message); }

  uint64_t unpack(uint64_t virt) { return unpack_kernel(kOutPhys, virt, record_error); }

  // The halt message of an unpack that must halt, or "" when it returned.
  std::string unpack_halt(uint64_t virt) {
    try {
      unpack(virt);
    } catch (const Halted &h) {
      return h.console;
    }
    return "";
  }

  const uint8_t *placed(uint64_t off) const { return mem.out.data() + off; }
};
inline DecompressorTest *DecompressorTest::current = nullptr;

}  // namespace zorva::test
