// PE entry point of corvane-stub: stores the firmware tables, seeds the stack-protector
// guard, runs the boot and hands its status back to the firmware. Firmware-only.
#include <cstdint>

#include "boot/efi-log.h"
#include "boot/stub.h"
#include "boot/util.h"
#include "efi/efi.h"

// Start of our own image (the PE headers); the linker script defines it.
extern "C" const char __ImageBase[] __attribute__((visibility("hidden")));

extern "C" {

// Built-in guard value until the entry replaces it; read by every protected frame.
uintptr_t __stack_chk_guard = 0x7c9b3d5a1e2f4068ULL;

[[noreturn]] void __stack_chk_fail() { corvane::halt_with_message(u"corvane-boot: Stack check failed, halting."); }

}  // extern "C"

namespace {

// Runs before any protected frame exists and changes the guard, so it must not carry a
// canary itself.
__attribute__((no_stack_protector, noinline)) void seed_stack_guard() {
  EFI_RNG_PROTOCOL *rng = nullptr;
  uintptr_t seed = 0;
  if (!EFI_ERROR(corvane::locate_protocol(&rng)) &&
      !EFI_ERROR(rng->GetRNG(rng, nullptr, sizeof(seed), reinterpret_cast<UINT8 *>(&seed)))) {
    __stack_chk_guard = seed;
    return;
  }
  __stack_chk_guard ^= reinterpret_cast<uintptr_t>(__ImageBase) + 4096;
}

}  // namespace

extern "C" __attribute__((no_stack_protector)) EFI_STATUS EFIAPI efi_main(EFI_HANDLE image,
                                                                          EFI_SYSTEM_TABLE *system_table) {
  corvane::ST = system_table;
  corvane::BS = system_table->BootServices;
  corvane::RT = system_table->RuntimeServices;

  seed_stack_guard();
  EFI_STATUS status = corvane::run(image);
  corvane::log_wait();
  return status;
}
