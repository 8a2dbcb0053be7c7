#include "kernel/boot/unpack-kernel.h"

#include "kernel/boot/boot-heap.h"
#include "kernel/boot/boot-report.h"
#include "kernel/boot/cpu-seam.h"
#include "kernel/boot/kernel-payload.h"
#include "kernel/boot/memory-ops.h"
#include "kernel/include/elf.h"

namespace zorva {

namespace {

uint32_t load32(const uint8_t *p) {
  uint32_t v;
  __builtin_memcpy(&v, p, sizeof v);
  return v;
}

// [a, a + an) and [b, b + bn) share a byte.
bool ranges_overlap(uint64_t a, uint64_t an, uint64_t b, uint64_t bn) {
  return an != 0 && bn != 0 && a < b + bn && b < a + an;
}

bool range_fits(uint64_t offset, uint64_t size, uint64_t total) { return offset <= total && size <= total - offset; }

// Offset of the relocation lists' first word (the 0 word in front of the 64-bit list),
// found by the same backward walk the relocation makes. Lists without their two 0 words
// are damaged: the walk would run off the start of the output.
uint64_t find_reloc_lists(const uint8_t *base, uint64_t output_len) {
  uint64_t pos = output_len;
  for (int list = 0; list < 2; ++list) {
    for (;;) {
      if (pos < RELOC_ENTRY_SIZE) boot_error_halt("Relocation lists are damaged: no end marker");
      pos -= RELOC_ENTRY_SIZE;
      if (load32(base + pos) == RELOC_LIST_END) break;
    }
  }
  return pos;
}

// Copies the program headers (placement may overwrite the ones in the output) and moves
// each PT_LOAD's file bytes from its file offset to its place, p_paddr - 16 MiB, in table
// order. The bytes between p_filesz and p_memsz are left as they are: the kernel proper
// clears its own uninitialised data. keep_from: offset from which the output must survive
// placement (the relocation lists), or the output length when nothing must.
void place_segments(uint8_t *base, uint64_t output_len, uint64_t buffer_size, uint64_t keep_from) {
  Elf64_Ehdr ehdr;
  __builtin_memcpy(&ehdr, base, sizeof ehdr);
  const uint64_t phdrs_size = uint64_t{ehdr.e_phnum} * sizeof(Elf64_Phdr);
  if (!range_fits(ehdr.e_phoff, phdrs_size, output_len))
    boot_error_halt("ELF program headers lie outside the kernel");

  auto *phdrs = static_cast<Elf64_Phdr *>(heap_alloc(static_cast<int>(phdrs_size)));
  if (!phdrs) boot_error_halt("Failed to allocate space for phdrs");
  memcpy(phdrs, base + ehdr.e_phoff, phdrs_size);

  for (unsigned i = 0; i < ehdr.e_phnum; ++i) {
    const Elf64_Phdr &ph = phdrs[i];
    if (ph.p_type != PT_LOAD) continue;
    if (ph.p_align % ELF_SEGMENT_ALIGN != 0) boot_error_halt("Alignment of LOAD segment isn't multiple of 2MB");
    if (!range_fits(ph.p_offset, ph.p_filesz, output_len))
      boot_error_halt("LOAD segment lies outside the kernel file");
    const uint64_t dest = ph.p_paddr - RELOC_LINK_PHYS;
    if (ph.p_paddr < RELOC_LINK_PHYS || !range_fits(dest, ph.p_filesz, buffer_size))
      boot_error_halt("LOAD segment is placed outside the output buffer");
    // Moving in table order must not destroy what is still to be read.
    if (ranges_overlap(dest, ph.p_filesz, keep_from, output_len - keep_from))
      boot_error_halt("LOAD segment would overwrite the relocation lists");
    for (unsigned j = i + 1; j < ehdr.e_phnum; ++j) {
      const Elf64_Phdr &later = phdrs[j];
      if (later.p_type == PT_LOAD && ranges_overlap(dest, ph.p_filesz, later.p_offset, later.p_filesz))
        boot_error_halt("LOAD segment would overwrite a later segment's file contents");
    }
    memmove(base + dest, base + ph.p_offset, ph.p_filesz);
  }
  heap_free(phdrs);
}

// One backward pass over the lists: 32-bit entries, then 64-bit entries. Every slot must
// lie wholly inside [0, reloc_bound) of the kernel proper.
void relocate(uint8_t *base, uint64_t output_len, uint64_t lists_start, uint64_t reloc_bound, uint64_t delta) {
  constexpr uint32_t kSlotWidths[] = {4, 8};  // the 32-bit list comes last in memory
  uint64_t pos = output_len;
  for (uint32_t width : kSlotWidths) {
    for (;;) {
      // Bounded by the walk of find_reloc_lists, which found both end markers.
      if (pos <= lists_start) boot_error_halt("Relocation lists are damaged: no end marker");
      pos -= RELOC_ENTRY_SIZE;
      const uint32_t entry = load32(base + pos);
      if (entry == RELOC_LIST_END) break;
      const int64_t off = reloc_entry_offset(entry);
      if (off < 0 || !range_fits(static_cast<uint64_t>(off), width, reloc_bound))
        boot_error_halt(width == 4 ? "32-bit relocation outside of kernel!\n" : "64-bit relocation outside of kernel!\n");
      uint8_t *slot = base + off;
      if (width == 4) {
        uint32_t v;
        __builtin_memcpy(&v, slot, sizeof v);
        v += static_cast<uint32_t>(delta);
        __builtin_memcpy(slot, &v, sizeof v);
      } else {
        uint64_t v;
        __builtin_memcpy(&v, slot, sizeof v);
        v += delta;
        __builtin_memcpy(slot, &v, sizeof v);
      }
    }
  }
}

}  // namespace

uint64_t unpack_kernel(uint64_t out, uint64_t virt, decompress_error_fn error) {
  if (boot_heap.start == 0) boot_heap_setup();
  const payload_constants &c = kernel_payload_constants();
  const uint64_t output_len = c.output_len;

  if (out == 0) {
    error("Out of memory while allocating output buffer");
    return UNPACK_FAILED;
  }
  auto *base = const_cast<uint8_t *>(phys_to_ptr(out));
  if (!payload_inflate(kernel_payload(), c.input_len, base, output_len, error)) return UNPACK_FAILED;

  if (output_len < sizeof(Elf64_Ehdr) || base[0] != ELFMAG0 || base[1] != ELFMAG1 || base[2] != ELFMAG2 ||
      base[3] != ELFMAG3)
    boot_error_halt("Kernel is not a valid ELF file");
  uint64_t e_entry;
  __builtin_memcpy(&e_entry, base + __builtin_offsetof(Elf64_Ehdr, e_entry), sizeof e_entry);

  const uint64_t delta = virt - RELOC_LINK_PHYS;
  // Only a relocation reads the lists after placement; find them first so placement can
  // be kept off them.
  const uint64_t lists_start = delta != 0 ? find_reloc_lists(base, output_len) : output_len;
  place_segments(base, output_len, kernel_output_size(), lists_start);

  const uint64_t entry = e_entry - RELOC_LINK_PHYS;
  if (delta == 0) return entry;
  relocate(base, output_len, lists_start, c.reloc_bound, delta);
  return entry;
}

}  // namespace zorva
