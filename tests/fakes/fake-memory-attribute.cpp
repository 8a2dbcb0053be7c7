// The fake memory-attribute protocol (see fake-memory-attribute.h).
#include "tests/fakes/fake-memory-attribute.h"

#include <sys/mman.h>

namespace fake {
namespace {

// Tracks RO, XP and RP bits per page in a map and mirrors each change onto the host pages. Set and
// clear calls enter through static functions that recover the object from the protocol pointer and
// meet in change(), which logs, validates, consults refuse and then updates page by page. Queries
// read the same map and are not logged.
constexpr UINT64 KNOWN = EFI_MEMORY_RO | EFI_MEMORY_XP | EFI_MEMORY_RP;

bool valid_range(EFI_PHYSICAL_ADDRESS base, UINT64 length, UINT64 attributes) {
  return length != 0 && base % EFI_PAGE_SIZE == 0 && length % EFI_PAGE_SIZE == 0 && attributes != 0 &&
         (attributes & ~KNOWN) == 0;
}

// RP overrides the other bits. Otherwise RO drops write and XP drops execute, so RO alone gives
// read and execute.
int host_protection(UINT64 attributes) {
  if (attributes & EFI_MEMORY_RP) return PROT_NONE;
  return PROT_READ | ((attributes & EFI_MEMORY_RO) ? 0 : PROT_WRITE) | ((attributes & EFI_MEMORY_XP) ? 0 : PROT_EXEC);
}

}  // namespace

FakeMemoryAttribute::FakeMemoryAttribute() {
  self_.proto = {&get, &set, &clear};
  self_.owner = this;
}

EFI_HANDLE FakeMemoryAttribute::install(FakeFirmware &fw) { return fw.install(&self_.proto); }

UINT64 FakeMemoryAttribute::page_attributes(EFI_PHYSICAL_ADDRESS addr) const {
  auto it = pages_.find(addr & ~EFI_PHYSICAL_ADDRESS{EFI_PAGE_SIZE - 1});
  return it == pages_.end() ? EFI_MEMORY_XP : it->second;
}

EFI_STATUS FakeMemoryAttribute::change(const Call &call) {
  // Logged before the checks, so refuse sees only calls with a valid range.
  calls.push_back(call);
  if (!valid_range(call.base, call.length, call.attributes)) return EFI_INVALID_PARAMETER;
  if (refuse) {
    EFI_STATUS s = refuse(call);
    if (s != EFI_SUCCESS) return s;
  }
  for (UINT64 off = 0; off < call.length; off += EFI_PAGE_SIZE) {
    EFI_PHYSICAL_ADDRESS page = call.base + off;
    UINT64 a = page_attributes(page);
    // Bits the call does not name persist: on an unset page (XP), setting RO gives RO|XP, and
    // clearing XP then leaves RO.
    a = call.op == Call::Set ? (a | call.attributes) : (a & ~call.attributes);
    pages_[page] = a;
    mprotect(reinterpret_cast<void *>(static_cast<uintptr_t>(page)), EFI_PAGE_SIZE, host_protection(a));
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeMemoryAttribute::get(EFI_MEMORY_ATTRIBUTE_PROTOCOL *p, EFI_PHYSICAL_ADDRESS base,
                                           UINT64 length, UINT64 *attributes) {
  // The cast relies on proto being the first member of Self.
  auto *owner = reinterpret_cast<Self *>(p)->owner;
  if (!attributes || length == 0 || base % EFI_PAGE_SIZE || length % EFI_PAGE_SIZE) return EFI_INVALID_PARAMETER;
  UINT64 first = owner->page_attributes(base);
  // A page that differs from the first ends the query with *attributes unwritten.
  for (UINT64 off = EFI_PAGE_SIZE; off < length; off += EFI_PAGE_SIZE)
    if (owner->page_attributes(base + off) != first) return EFI_NO_MAPPING;
  *attributes = first;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeMemoryAttribute::set(EFI_MEMORY_ATTRIBUTE_PROTOCOL *p, EFI_PHYSICAL_ADDRESS base,
                                           UINT64 length, UINT64 attributes) {
  return reinterpret_cast<Self *>(p)->owner->change({Call::Set, base, length, attributes});
}

EFI_STATUS EFIAPI FakeMemoryAttribute::clear(EFI_MEMORY_ATTRIBUTE_PROTOCOL *p, EFI_PHYSICAL_ADDRESS base,
                                             UINT64 length, UINT64 attributes) {
  return reinterpret_cast<Self *>(p)->owner->change({Call::Clear, base, length, attributes});
}

}  // namespace fake
