// The least firmware a fuzz target of stub code needs: pool memory from the host heap
// (filled with 0x5A like the fake), CopyMem/SetMem, no protocols, no configuration
// tables, no console. A Stall is an assertion halting the stub, which is a finding.
// Targets that need more (a file system, say) set further members after install().
#pragma once

#include <cstdlib>
#include <cstring>

#include "boot/util.h"
#include "efi/efi.h"

namespace fuzz {

struct MinimalFirmware {
  EFI_BOOT_SERVICES bs{};
  EFI_RUNTIME_SERVICES rt{};
  EFI_SYSTEM_TABLE st{};

  static EFI_STATUS EFIAPI allocate_pool(EFI_MEMORY_TYPE, UINTN size, void **buffer) {
    if (!buffer) return EFI_INVALID_PARAMETER;
    *buffer = std::malloc(size ? size : 1);
    std::memset(*buffer, 0x5a, size);
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI free_pool(void *buffer) {
    std::free(buffer);
    return EFI_SUCCESS;
  }
  static void EFIAPI copy_mem(void *d, const void *s, UINTN n) { std::memmove(d, s, n); }
  static void EFIAPI set_mem(void *p, UINTN n, UINT8 v) { std::memset(p, v, n); }
  static EFI_STATUS EFIAPI handle_protocol(EFI_HANDLE, const EFI_GUID *, void **) { return EFI_UNSUPPORTED; }
  static EFI_STATUS EFIAPI locate_protocol(const EFI_GUID *, void *, void **) { return EFI_NOT_FOUND; }
  static EFI_STATUS EFIAPI stall(UINTN) { std::abort(); }

  // Makes these tables the stub's ST/BS/RT.
  void install() {
    bs.AllocatePool = allocate_pool;
    bs.FreePool = free_pool;
    bs.CopyMem = copy_mem;
    bs.SetMem = set_mem;
    bs.HandleProtocol = handle_protocol;
    bs.LocateProtocol = locate_protocol;
    bs.Stall = stall;
    st.BootServices = &bs;
    st.RuntimeServices = &rt;
    corvane::ST = &st;
    corvane::BS = &bs;
    corvane::RT = &rt;
  }
};

}  // namespace fuzz
