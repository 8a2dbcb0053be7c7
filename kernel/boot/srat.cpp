#include "kernel/boot/srat.h"

#include "kernel/boot/boot-cmdline.h"
#include "kernel/boot/boot-params-ptr.h"
#include "kernel/boot/boot-report.h"
#include "kernel/boot/number-parse.h"
#include "kernel/boot/phys-read.h"
#include "kernel/boot/string-ops.h"
#include "kernel/include/acpi.h"

namespace zorva {

mem_range immovable_mem_ranges[kMaxImmovableRanges];

namespace {

constexpr size_t kHeaderSize = sizeof(acpi_table_header);
// A root table must hold at least one entry.
constexpr uint32_t kMinXsdtLength = kHeaderSize + ACPI_XSDT_ENTRY_SIZE;
constexpr uint32_t kMinRsdtLength = kHeaderSize + ACPI_RSDT_ENTRY_SIZE;

// "acpi_rsdp=" takes "0x" and 16 hex digits at most.
constexpr int kRsdpArgMax = 18;

// The value of "acpi=": 0 none, else one of these.
enum class AcpiOption { kNone, kOff, kRsdt };

AcpiOption acpi_option() {
  char value[8];
  int n = boot_cmdline_find_option("acpi", value, sizeof value);
  if (n == 3 && !strncmp(value, "off", 3)) return AcpiOption::kOff;
  if (n == 4 && !strncmp(value, "rsdt", 4)) return AcpiOption::kRsdt;
  return AcpiOption::kNone;
}

uint64_t rsdp_address() {
  char value[kRsdpArgMax + 1];
  int n = boot_cmdline_find_option("acpi_rsdp", value, sizeof value);
  if (n > kRsdpArgMax) {
    boot_warn("acpi_rsdp= value too long; ignoring");
  } else if (n > 0) {
    uint64_t addr;
    if (!kstrtoull(value, 16, &addr) && addr) return addr;
  }
  return boot_params_ptr->acpi_rsdp_addr;
}

// The whole table at addr, as long as its header says.
byte_span table_at(uint64_t addr) {
  return phys_span(addr, phys_read<uint32_t>(addr + offsetof(acpi_table_header, Length)));
}

bool has_signature(uint64_t table, const char (&sig)[4]) {
  for (size_t i = 0; i < sizeof sig; ++i)
    if (phys_read<uint8_t>(table + i) != uint8_t(sig[i])) return false;
  return true;
}

}  // namespace

uint64_t acpi_root_table_entry(byte_span root, size_t entry_size, size_t index) {
  size_t off = kHeaderSize + index * entry_size;
  if (root.size() < kHeaderSize || index >= (root.size() - kHeaderSize) / entry_size) return 0;
  return entry_size == ACPI_XSDT_ENTRY_SIZE ? span_read<uint64_t>(root, off) : span_read<uint32_t>(root, off);
}

int srat_collect_immovable(byte_span srat, mem_range *out, size_t capacity) {
  size_t count = 0;
  size_t off = sizeof(acpi_table_srat);
  while (off + sizeof(acpi_subtable_header) <= srat.size()) {
    uint8_t type = srat[off + offsetof(acpi_subtable_header, Type)];
    uint8_t len = srat[off + offsetof(acpi_subtable_header, Length)];
    if (len == 0) return 0;
    if (type == ACPI_SRAT_TYPE_MEMORY_AFFINITY) {
      // The fields read below must lie inside both the entry and the table.
      if (len < sizeof(acpi_srat_mem_affinity) || srat.size() - off < sizeof(acpi_srat_mem_affinity)) return 0;
      uint64_t base = span_read<uint64_t>(srat, off + offsetof(acpi_srat_mem_affinity, BaseAddress));
      uint64_t length = span_read<uint64_t>(srat, off + offsetof(acpi_srat_mem_affinity, Length));
      uint32_t flags = span_read<uint32_t>(srat, off + offsetof(acpi_srat_mem_affinity, Flags));
      if (!(flags & ACPI_SRAT_MEM_HOT_PLUGGABLE) && length && count < capacity) out[count++] = {base, length};
      // So many ranges that the table cannot be trusted.
      if (count == capacity) return 0;
    }
    off += len;
  }
  return int(count);
}

int acpi_count_immovable_regions() {
  AcpiOption option = acpi_option();
  if (option == AcpiOption::kOff) return 0;

  uint64_t rsdp = rsdp_address();
  if (!rsdp) return 0;

  uint8_t revision = phys_read<uint8_t>(rsdp + offsetof(acpi_table_rsdp, Revision));
  uint64_t root = 0;
  size_t entry_size = ACPI_RSDT_ENTRY_SIZE;
  uint32_t min_length = kMinRsdtLength;
  if (option != AcpiOption::kRsdt && revision > 1) {
    root = phys_read<uint64_t>(rsdp + offsetof(acpi_table_rsdp, XsdtAddress));
    entry_size = ACPI_XSDT_ENTRY_SIZE;
    min_length = kMinXsdtLength;
  }
  if (!root) {
    root = phys_read<uint32_t>(rsdp + offsetof(acpi_table_rsdp, RsdtAddress));
    entry_size = ACPI_RSDT_ENTRY_SIZE;
    min_length = kMinRsdtLength;
  }
  if (!root) return 0;

  auto root_table = table_at(root);
  if (root_table.size() < min_length) return 0;

  uint64_t srat = 0;
  size_t entries = (root_table.size() - kHeaderSize) / entry_size;
  for (size_t i = 0; i < entries && !srat; ++i) {
    uint64_t table = acpi_root_table_entry(root_table, entry_size, i);
    if (table && has_signature(table, ACPI_SIG_SRAT)) srat = table;
  }
  if (!srat) return 0;

  return srat_collect_immovable(table_at(srat), immovable_mem_ranges, kMaxImmovableRanges);
}

}  // namespace zorva
