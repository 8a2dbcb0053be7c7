// Identity-mapped page tables of the boot-protocol path, built on demand.
//
// ident_maps_init takes over from the heads: it maps the running image, the boot
// parameters, the command line and the setup_data nodes with 2 MiB pages from a pool in
// the image's page-table area, and the page-fault handler maps every other 2 MiB region
// the first time it is touched. Nothing is ever unmapped.
#pragma once

#include <cstdint>

#include "kernel/boot/pt-regs.h"
#include "kernel/include/boot-params.h"

namespace zorva {

inline constexpr int IDENT_MAP_NO_MEMORY = -12;  // the pool has no page left

// Page-table entry bits.
inline constexpr uint64_t PTE_PRESENT = 0x001;
inline constexpr uint64_t PTE_WRITE = 0x002;
inline constexpr uint64_t PTE_USER = 0x004;
inline constexpr uint64_t PTE_ACCESSED = 0x020;
inline constexpr uint64_t PTE_DIRTY = 0x040;
inline constexpr uint64_t PTE_LARGE = 0x080;
inline constexpr uint64_t PTE_GLOBAL = 0x100;
inline constexpr uint64_t PTE_SOFTWARE_58 = uint64_t{1} << 58;  // ignored by the processor

struct pgt_pool {
  uint8_t *base;
  uint64_t size;
  uint64_t used;
};

struct x86_mapping_info {
  void *(*alloc_pgt_page)(void *context);  // a zeroed 4 KiB page or nullptr
  void (*free_pgt_page)(void *page, void *context);
  void *context;
  uint64_t page_flag;    // flags of leaf entries
  uint64_t offset;       // subtracted from a mapped address to give the physical one
  bool direct_gbpages;   // 1 GiB leaves allowed
  uint64_t kernpg_flag;  // flags of table entries
};

// Hands out the pool's pages in order; nullptr once it is used up.
void *pgt_pool_alloc_page(void *pool);

// Maps [start, end) with 2 MiB pages (1 GiB where allowed) into the tables under top,
// leaving present entries alone. 0, or IDENT_MAP_NO_MEMORY.
int kernel_ident_mapping_init(const x86_mapping_info &info, uint64_t *top, uint64_t start, uint64_t end);
int ident_p4d_init(const x86_mapping_info &info, uint64_t *table, uint64_t start, uint64_t end);
int ident_pud_init(const x86_mapping_info &info, uint64_t *table, uint64_t start, uint64_t end);
void ident_pmd_init(const x86_mapping_info &info, uint64_t *table, uint64_t start, uint64_t end);

// Sets up the pool and the top-level table, maps what the decompressor needs and loads
// CR3 with the result.
void ident_maps_init(boot_params *bp);

// Maps [start, end), rounded outward to 2 MiB, into the boot tables; halts on failure.
void ident_map_add_range(uint64_t start, uint64_t end);

// Changes the 4 KiB page holding address: entry = (entry | set) & ~clear, splitting its
// 2 MiB mapping first. 0, or IDENT_MAP_NO_MEMORY.
int page_flags_set_clear(uint64_t address, uint64_t set, uint64_t clear);
int page_set_decrypted(uint64_t address);
int page_set_encrypted(uint64_t address);
int page_set_not_present(uint64_t address);

// Called by page_fault_entry: maps the 2 MiB around CR2 and returns to retry the access,
// or reports and halts on a fault that is not a plain not-present one.
extern "C" void boot_page_fault_handler(pt_regs *regs, uint64_t error_code);

[[noreturn]] void page_fault_report_halt(const char *message, uint64_t error_code, uint64_t address, uint64_t ip);

// The boot tables, for tests and the code that edits single pages.
struct ident_map_state {
  x86_mapping_info info;
  pgt_pool pool;
  uint64_t *top;
};
extern ident_map_state ident_map;

}  // namespace zorva
