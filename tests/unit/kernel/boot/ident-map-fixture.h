// Page tables in host memory, on the fake machine: the image's page-table area is a host
// buffer, CR2 and CR3 are variables of the fixture, table entries hold host addresses
// (phys_to_ptr is the identity), COM1 records what the boot path prints and a halt throws.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "kernel/boot/cpu-seam.h"
#include "kernel/boot/early-console.h"
#include "kernel/boot/ident-map.h"
#include "kernel/boot/paging-state.h"
#include "kernel/boot/running-image.h"
#include "tests/fakes/zorva/fake-machine.h"

namespace zorva::test {

class IdentMapTest : public FakeMachineTest {
 public:  // the static CPU hooks reach the fixture through `current`
  static constexpr uint64_t kImageStart = 0x1000000 + 0x3d00000;  // a moved image's start
  static constexpr uint64_t kImageSize = 0x1130000;
  static constexpr uint64_t k2M = 0x200000;
  static constexpr uint16_t kSerial = 0x3f8;

  alignas(4096) uint8_t area[PGTABLE_AREA_SIZE] = {};

  static inline IdentMapTest *current = nullptr;
  uint64_t cr2 = 0;
  uint64_t cr3 = 0;
  unsigned cr3_writes = 0;
  unsigned lines_flushed = 0;

  void SetUp() override {
    FakeMachineTest::SetUp();
    current = this;
    machine.uarts[kSerial] = {};
    early_serial_base = kSerial;
    cpu_hooks.phys_to_ptr = nullptr;  // table entries hold host addresses
    cpu_hooks.read_cr2 = [] { return current->cr2; };
    cpu_hooks.read_cr3 = [] { return current->cr3; };
    cpu_hooks.write_cr3 = [](uint64_t v) {
      current->cr3 = v;
      ++current->cr3_writes;
    };
    cpu_hooks.flush_cache_line = [](const volatile void *) { ++current->lines_flushed; };
    paging_la57 = 0;
    paging_top_shift = 39;
    paging_p4d_entries = 1;
    phys_addr_mask = kPhysAddrMaskInitial;
    mem_encrypt_mask = 0;
    running_image_set({kImageStart, kImageStart + kImageSize, area});
  }

  void TearDown() override {
    paging_la57 = 0;
    paging_top_shift = 39;
    paging_p4d_entries = 1;
    phys_addr_mask = kPhysAddrMaskInitial;
    mem_encrypt_mask = 0;
    running_image_set({});
    ident_map = {};
    current = nullptr;
    FakeMachineTest::TearDown();
  }

  // What the boot path printed on the serial port, with "\n" for its "\r\n".
  std::string console() const {
    std::string text;
    for (char ch : machine.uarts.at(kSerial).sent)
      if (ch != '\r') text.push_back(ch);
    return text;
  }
  void clear_console() { machine.uarts[kSerial].sent.clear(); }

  uint64_t area_phys(uint64_t offset = 0) const { return reinterpret_cast<uintptr_t>(area) + offset; }
  uint64_t *area_table(unsigned page_index) { return reinterpret_cast<uint64_t *>(area + page_index * 4096); }

  // The 32-bit head's tables in the area's first six pages: 4 GiB with 2 MiB pages.
  void build_head_tables() {
    uint64_t *top = area_table(0);
    top[0] = area_phys(0x1000) | 0x007;
    for (unsigned i = 0; i < 4; ++i) area_table(1)[i] = area_phys(0x2000 + i * 0x1000) | 0x007;
    for (unsigned i = 0; i < 2048; ++i) area_table(2)[i] = uint64_t{i} * k2M | 0x183;
    cr3 = area_phys();
  }

  // The entry that maps address: a 2 MiB (or 1 GiB) leaf, a 4 KiB entry under a split
  // 2 MiB page, or 0 when the walk meets a missing entry.
  uint64_t leaf_of(const uint64_t *top, uint64_t address) const {
    auto next = [](uint64_t e) { return reinterpret_cast<const uint64_t *>(e & 0x000ffffffffff000); };
    uint64_t e = top[(address >> paging_top_shift) & 511];
    if (paging_la57) {
      if (!(e & 1)) return 0;
      e = next(e)[(address >> 39) & 511];
    }
    if (!(e & 1)) return 0;
    e = next(e)[(address >> 30) & 511];
    if (!(e & 1) || (e & 0x80)) return e;
    e = next(e)[(address >> 21) & 511];
    if (!(e & 1) || (e & 0x80)) return e;
    return next(e)[(address >> 12) & 511];
  }

  uint64_t pages_used() const { return ident_map.pool.used / 4096; }

  // A fresh pool over the whole area with its first page as the top-level table, the way
  // ident_maps_init sets it up without the head's tables.
  uint64_t *fresh_pool() {
    ident_map = {};
    ident_map.info.alloc_pgt_page = pgt_pool_alloc_page;
    ident_map.info.context = &ident_map.pool;
    ident_map.info.page_flag = 0x1e3;
    ident_map.info.kernpg_flag = 0x063;
    ident_map.pool = {area, PGTABLE_AREA_SIZE, 0};
    ident_map.top = static_cast<uint64_t *>(pgt_pool_alloc_page(&ident_map.pool));
    return ident_map.top;
  }
};

}  // namespace zorva::test
