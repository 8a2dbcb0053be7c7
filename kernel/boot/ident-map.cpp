#include "kernel/boot/ident-map.h"

#include "kernel/boot/boot-cmdline.h"
#include "kernel/boot/boot-params-ptr.h"
#include "kernel/boot/boot-report.h"
#include "kernel/boot/cpu-seam.h"
#include "kernel/boot/early-console.h"
#include "kernel/boot/memory-ops.h"
#include "kernel/boot/paging-state.h"
#include "kernel/boot/phys-mem.h"
#include "kernel/boot/running-image.h"
#include "kernel/boot/setup-data-walk.h"
#include "kernel/boot/sev.h"
#include "kernel/boot/snp-pages.h"

namespace zorva {

ident_map_state ident_map;

namespace {

constexpr uint64_t kPageSize = 4096;
constexpr uint64_t kPmdSize = uint64_t{1} << 21;
constexpr uint64_t kPudSize = uint64_t{1} << 30;
constexpr uint64_t kP4dSize = uint64_t{1} << 39;
constexpr uint64_t kLeafFlags = PTE_PRESENT | PTE_WRITE | PTE_ACCESSED | PTE_DIRTY | PTE_LARGE | PTE_GLOBAL;
constexpr uint64_t kTableFlags = PTE_PRESENT | PTE_WRITE | PTE_ACCESSED | PTE_DIRTY;
// The head's own tables occupy the first pages of the page-table area.
constexpr uint64_t kHeadTablesSize = 6 * kPageSize;
constexpr uint64_t kCmdlineMapSize = 2048;
constexpr uint64_t kCacheLine = 64;
// Error-code bits of a fault that mapping cannot cure: protection violation, user mode,
// reserved bit set.
constexpr uint64_t kFaultNotCurable = 0x1 | 0x4 | 0x8;

uint64_t table_phys(uint64_t entry) { return paging_table_address(entry); }

uint64_t *table_at(uint64_t entry) {
  return reinterpret_cast<uint64_t *>(const_cast<uint8_t *>(phys_to_ptr(table_phys(entry))));
}

uint64_t phys_of(const void *page) { return ptr_to_phys(page); }

// The end of the step of `size` that starts at addr, but at most end (no wrap at the top).
uint64_t step_end(uint64_t addr, uint64_t size, uint64_t end) {
  const uint64_t next = (addr & ~(size - 1)) + size;
  return next - 1 < end - 1 ? next : end;
}

// An entry at the 2 MiB level counts as present with any of these bits.
bool pmd_present(uint64_t e) { return e & (PTE_PRESENT | PTE_LARGE | PTE_GLOBAL); }

void reload_cr3() { cpu_write_cr3(cpu_read_cr3()); }

}  // namespace

void *pgt_pool_alloc_page(void *context) {
  auto *pool = static_cast<pgt_pool *>(context);
  if (pool->used >= pool->size) return nullptr;
  void *page = pool->base + pool->used;
  pool->used += kPageSize;
  return page;
}

void ident_pmd_init(const x86_mapping_info &info, uint64_t *pmd, uint64_t start, uint64_t end) {
  for (start &= ~(kPmdSize - 1); start < end; start += kPmdSize) {
    uint64_t &e = pmd[(start >> 21) & 511];
    if (!pmd_present(e)) e = (start - info.offset) | info.page_flag;
  }
}

int ident_pud_init(const x86_mapping_info &info, uint64_t *pud, uint64_t start, uint64_t end) {
  for (uint64_t next; start < end; start = next) {
    next = step_end(start, kPudSize, end);
    uint64_t &e = pud[(start >> 30) & 511];
    if (e & PTE_LARGE) continue;
    const bool whole = (start & (kPudSize - 1)) == 0 && next - start == kPudSize;
    if (info.direct_gbpages && whole && !(e & PTE_PRESENT)) {
      e = (start - info.offset) | info.page_flag;
      continue;
    }
    if (e & PTE_PRESENT) {
      ident_pmd_init(info, table_at(e), start, next);
      continue;
    }
    auto *pmd = static_cast<uint64_t *>(info.alloc_pgt_page(info.context));
    if (!pmd) return IDENT_MAP_NO_MEMORY;
    ident_pmd_init(info, pmd, start, next);
    e = phys_of(pmd) | info.kernpg_flag;
  }
  return 0;
}

int ident_p4d_init(const x86_mapping_info &info, uint64_t *p4d, uint64_t start, uint64_t end) {
  for (uint64_t next; start < end; start = next) {
    next = step_end(start, kP4dSize, end);
    uint64_t &e = p4d[(start >> 39) & (paging_p4d_entries - 1)];
    if (e & PTE_PRESENT) {
      if (int r = ident_pud_init(info, table_at(e), start, next)) return r;
      continue;
    }
    auto *pud = static_cast<uint64_t *>(info.alloc_pgt_page(info.context));
    if (!pud) return IDENT_MAP_NO_MEMORY;
    if (int r = ident_pud_init(info, pud, start, next)) return r;
    e = phys_of(pud) | info.kernpg_flag | PTE_SOFTWARE_58;
  }
  return 0;
}

int kernel_ident_mapping_init(const x86_mapping_info &given, uint64_t *top, uint64_t start, uint64_t end) {
  x86_mapping_info info = given;
  if (info.kernpg_flag == 0) info.kernpg_flag = mem_encrypt_mask | kTableFlags;
  start += info.offset;
  end += info.offset;
  // Nothing can reach an address beyond what the paging depth translates (it is not
  // canonical); its index bits would otherwise wrap onto the entries of low memory.
  const uint64_t reach = uint64_t{1} << (paging_top_shift + 9);
  if (end > reach) end = reach;
  const uint64_t top_size = uint64_t{1} << paging_top_shift;
  for (uint64_t next; start < end; start = next) {
    next = step_end(start, top_size, end);
    uint64_t &e = top[(start >> paging_top_shift) & 511];
    if (!paging_la57) {
      // 4-level: the top-level entry is the whole (folded) fourth level.
      if (int r = ident_p4d_init(info, &e, start, next)) return r;
      continue;
    }
    if (e & PTE_PRESENT) {
      if (int r = ident_p4d_init(info, table_at(e), start, next)) return r;
      continue;
    }
    auto *p4d = static_cast<uint64_t *>(info.alloc_pgt_page(info.context));
    if (!p4d) return IDENT_MAP_NO_MEMORY;
    if (int r = ident_p4d_init(info, p4d, start, next)) return r;
    e = phys_of(p4d) | info.kernpg_flag | PTE_SOFTWARE_58;
  }
  return 0;
}

void ident_map_add_range(uint64_t start, uint64_t end) {
  start &= ~(kPmdSize - 1);
  end = (end + kPmdSize - 1) & ~(kPmdSize - 1);
  if (kernel_ident_mapping_init(ident_map.info, ident_map.top, start, end))
    boot_error_halt("Error: kernel_ident_mapping_init() failed\n");
}

void ident_maps_init(boot_params *bp) {
  ident_map.info = {};
  ident_map.info.alloc_pgt_page = pgt_pool_alloc_page;
  ident_map.info.context = &ident_map.pool;
  ident_map.info.page_flag = mem_encrypt_mask | kLeafFlags;
  ident_map.info.kernpg_flag = mem_encrypt_mask | kTableFlags;
  phys_addr_mask &= ~mem_encrypt_mask;

  // The head's tables in CR3 (under a 5-level top, as its first entry) stay in use, and
  // the pool is what is left of the area; otherwise the pool is the whole area and gives
  // the top-level table too.
  const running_image image = running_image_extent();
  const uint64_t cr3 = table_phys(cpu_read_cr3());
  uint64_t head = cr3;
  if (paging_la57) head = table_phys(*reinterpret_cast<volatile uint64_t *>(phys_to_ptr(cr3)));
  if (head == ptr_to_phys(image.pgtable)) {
    ident_map.pool = {image.pgtable + kHeadTablesSize, PGTABLE_AREA_SIZE - kHeadTablesSize, 0};
    memset(ident_map.pool.base, 0, ident_map.pool.size);
    ident_map.top = table_at(cr3);
  } else {
    ident_map.pool = {image.pgtable, PGTABLE_AREA_SIZE, 0};
    memset(ident_map.pool.base, 0, ident_map.pool.size);
    ident_map.top = static_cast<uint64_t *>(pgt_pool_alloc_page(&ident_map.pool));
  }

  // The new tables go live as soon as they hold the running image (its code, stack, pool
  // and IDT): a loader's tables need not cover the setup_data nodes, and a node read
  // through them could fault forever, the handler mapping into tables not in use. From
  // then on what is read is mapped on demand; the ranges below are mapped up front.
  ident_map_add_range(image.start, image.end);
  boot_params_ptr = bp;
  sev_prepare_identity_maps(ident_map.top);
  cpu_write_cr3(phys_of(ident_map.top));

  const uint64_t bp_phys = ptr_to_phys(bp);
  ident_map_add_range(bp_phys, bp_phys + sizeof(boot_params));
  const uint64_t cmdline = boot_cmdline_ptr();
  ident_map_add_range(cmdline, cmdline + kCmdlineMapSize);
  for (const setup_node &n : setup_data_nodes(bp)) ident_map_add_range(n.addr, n.payload() + n.len);
  snp_check_features();
}

int page_flags_set_clear(uint64_t address, uint64_t set, uint64_t clear) {
  // A read first, so that a missing mapping is made by the page-fault handler.
  (void)*reinterpret_cast<volatile uint64_t *>(phys_to_ptr(address & ~uint64_t{7}));

  uint64_t *entry = &ident_map.top[(address >> paging_top_shift) & 511];
  if (paging_la57) entry = &table_at(*entry)[(address >> 39) & 511];
  entry = &table_at(*entry)[(address >> 30) & 511];
  uint64_t &pmd = table_at(*entry)[(address >> 21) & 511];
  if (pmd & PTE_LARGE) {
    auto *pte = static_cast<uint64_t *>(pgt_pool_alloc_page(&ident_map.pool));
    if (!pte) return IDENT_MAP_NO_MEMORY;
    const uint64_t base = pmd & phys_addr_mask & ~(kPmdSize - 1);
    for (uint64_t i = 0; i < 512; ++i) pte[i] = (base + i * kPageSize) | (ident_map.info.page_flag & ~PTE_LARGE);
    pmd = phys_of(pte) | ident_map.info.kernpg_flag;
    reload_cr3();
  }
  uint64_t &pte = table_at(pmd)[(address >> 12) & 511];

  if ((set | clear) & mem_encrypt_mask) {
    // The page's contents leave the caches before its encryption changes.
    cpu_full_fence();
    const uint64_t page = address & ~(kPageSize - 1);
    for (uint64_t line = 0; line < kPageSize; line += kCacheLine) cpu_flush_cache_line(phys_to_ptr(page + line));
  }
  // An SEV-SNP guest's page becomes shared before it loses the encryption bit, and
  // private again once it has it.
  if (clear & mem_encrypt_mask) snp_set_page_shared(address & ~(kPageSize - 1));
  pte = (pte | set) & ~clear;
  if (set & mem_encrypt_mask) snp_set_page_private(address & ~(kPageSize - 1));
  reload_cr3();
  return 0;
}

int page_set_decrypted(uint64_t address) { return page_flags_set_clear(address, 0, mem_encrypt_mask); }
int page_set_encrypted(uint64_t address) { return page_flags_set_clear(address, mem_encrypt_mask, 0); }
int page_set_not_present(uint64_t address) { return page_flags_set_clear(address, 0, PTE_PRESENT); }

void page_fault_report_halt(const char *message, uint64_t error_code, uint64_t address, uint64_t ip) {
  console_put_string(message);
  console_put_string("\nError Code: ");
  console_put_hex(error_code);
  console_put_string("\nCR2: 0x");
  console_put_hex(address);
  console_put_string("\nRIP relative to _head: 0x");
  console_put_hex(ip - running_image_extent().start);
  console_put_string("\n");
  boot_error_halt("Stopping.\n");
}

void boot_page_fault_handler(pt_regs *regs, uint64_t error_code) {
  const uint64_t cr2 = cpu_read_cr2();
  const uint64_t address = cr2 & ~(kPmdSize - 1);
  if (error_code & kFaultNotCurable) page_fault_report_halt("Unexpected page-fault:", error_code, address, regs->ip);
  // The GHCB page is unmapped for good once the kernel proper's turn comes.
  if (is_boot_ghcb_page(cr2)) page_fault_report_halt("Page-fault on GHCB page:", error_code, address, regs->ip);
  if (kernel_ident_mapping_init(ident_map.info, ident_map.top, address, address + kPmdSize))
    boot_error_halt("Error: kernel_ident_mapping_init() failed\n");
}

}  // namespace zorva
