// ACPI fixtures: root pointers and tables with valid checksums, placed in fake memory.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "kernel/include/acpi.h"

namespace zorva::test {

// Returns the value that brings the sum of the n bytes to 0 modulo 256. The byte at skip is left
// out, so its old content does not matter. If the others add up to 0x1f0, the low byte is 0xf0 and
// the result 0x10.
inline uint8_t checksum_byte(const uint8_t *p, size_t n, size_t skip) {
  uint8_t sum = 0;
  for (size_t i = 0; i < n; ++i)
    if (i != skip) sum = uint8_t(sum + p[i]);
  return uint8_t(-sum);
}

inline std::vector<uint8_t> make_rsdp(uint8_t revision, uint32_t rsdt, uint64_t xsdt) {
  acpi_table_rsdp r{};
  std::memcpy(r.Signature, ACPI_SIG_RSDP, 8);
  std::memcpy(r.OemId, "ZORVA ", 6);
  r.Revision = revision;
  r.RsdtAddress = rsdt;
  r.Length = sizeof r;
  r.XsdtAddress = xsdt;
  auto *b = reinterpret_cast<uint8_t *>(&r);
  r.Checksum = checksum_byte(b, 20, offsetof(acpi_table_rsdp, Checksum));
  // Has to come second: the extended sum runs over all 36 bytes and so includes the checksum
  // stored just before.
  r.ExtendedChecksum = checksum_byte(b, 36, offsetof(acpi_table_rsdp, ExtendedChecksum));
  return {b, b + sizeof r};
}

// The array reference admits only signatures of four characters plus the terminator. Length counts
// header and body together.
inline std::vector<uint8_t> make_table(const char (&sig)[5], const std::vector<uint8_t> &body) {
  acpi_table_header h{};
  std::memcpy(h.Signature, sig, 4);
  h.Length = uint32_t(sizeof h + body.size());
  std::vector<uint8_t> t(reinterpret_cast<uint8_t *>(&h), reinterpret_cast<uint8_t *>(&h) + sizeof h);
  t.insert(t.end(), body.begin(), body.end());
  return t;
}

// Writes the entries in little-endian order at the width of T: a uint32_t of 0x1000 becomes 00 10
// 00 00, and a uint64_t takes eight bytes.
template <class T>
std::vector<uint8_t> root_body(std::initializer_list<T> entries) {
  std::vector<uint8_t> b;
  for (T e : entries)
    for (size_t i = 0; i < sizeof e; ++i) b.push_back(uint8_t(uint64_t(e) >> (8 * i)));
  return b;
}

struct MemAffinity {
  uint64_t base, length;
  bool hotplug;
};

// The length in the header is independent of the bytes produced. A larger len pads with zeros,
// while a smaller one still gives the whole structure, so a test can build a subtable whose header
// disagrees with its content.
inline std::vector<uint8_t> mem_affinity(uint64_t base, uint64_t length, uint32_t flags, uint8_t len = 40) {
  acpi_srat_mem_affinity m{};
  m.Header = {ACPI_SRAT_TYPE_MEMORY_AFFINITY, len};
  m.BaseAddress = base;
  m.Length = length;
  m.Flags = flags;
  auto *b = reinterpret_cast<uint8_t *>(&m);
  std::vector<uint8_t> v(b, b + sizeof m);
  v.resize(len > sizeof m ? len : sizeof m);
  return v;
}

// A whole SRAT from its subtables.
inline std::vector<uint8_t> make_srat(const std::vector<std::vector<uint8_t>> &subtables) {
  // The zeros stand for the fixed SRAT fields between the common header and the first subtable.
  std::vector<uint8_t> body(sizeof(acpi_table_srat) - sizeof(acpi_table_header), 0);
  for (const auto &s : subtables) body.insert(body.end(), s.begin(), s.end());
  return make_table("SRAT", body);
}

inline std::vector<uint8_t> srat_of(const std::vector<MemAffinity> &ranges) {
  std::vector<std::vector<uint8_t>> subs;
  for (const auto &r : ranges)
    subs.push_back(mem_affinity(r.base, r.length, ACPI_SRAT_MEM_ENABLED | (r.hotplug ? ACPI_SRAT_MEM_HOT_PLUGGABLE : 0)));
  return make_srat(subs);
}

}  // namespace zorva::test
