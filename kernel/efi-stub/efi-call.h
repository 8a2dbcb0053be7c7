// The EFI stub's way to the firmware: module state and width-aware firmware calls.
//
// zorva's EFI stub runs in long mode on 64-bit firmware and on 32-bit firmware alike. On
// 64-bit firmware every call goes straight through the 64-bit tables (UEFI x64
// convention). On 32-bit firmware (stub_native_firmware == 0) the tables hold 32-bit
// pointers (layouts in efi32.h) and every service is 32-bit code, reached through the
// mixed-mode thunk: arguments become 32-bit words on the firmware's stack, and the 32-bit
// status is widened (bit 31 moves to bit 63).
//
// Rules for callers:
// - Use the fw_* calls below for boot and runtime services; use fw_protocol_call for a
//   protocol member and fw_field to read a member of a firmware record, each naming the
//   member in both layouts. Pointers handed to the firmware must lie below 4 GiB in mixed
//   mode (all allocations are kept there).
// - A fixed 64-bit argument of a service (EFI_PHYSICAL_ADDRESS, UINT64 lengths and
//   attribute masks) is passed as efi_u64(x) to fw_protocol_call: in mixed mode it takes
//   two words, low half first. Any other integer is natural width (UINTN) and is cut to 32
//   bits in mixed mode.
// - Natural-width outputs (UINTN, pointers, handles): 32-bit firmware writes only the low
//   4 bytes. The fw_* calls clear the upper half themselves; before fw_protocol_call,
//   initialise such an output variable to 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "efi/efi.h"
#include "kernel/efi-stub/efi32.h"

// Defined where they are used (layouts in src/efi/); the module state only points at them.
struct EFI_DXE_SERVICES;
struct EFI_MEMORY_ATTRIBUTE_PROTOCOL;

namespace zorva {

// ---- Module state.

// The firmware's system table (a 32-bit table when stub_native_firmware is 0).
extern EFI_SYSTEM_TABLE *stub_systab;
// 1: 64-bit firmware; 0: 32-bit firmware through the thunk. Stored data, initial 1;
// cleared by mixed_mode_startup (assembly, hence the plain symbol name).
extern uint8_t stub_native_firmware asm("stub_native_firmware");
// Set on the PE entries only (null after a hand-over entry). Read its members with
// stub_loaded_image_fields or fw_field.
extern EFI_LOADED_IMAGE_PROTOCOL *stub_loaded_image;
// Null when absent or its signature is wrong.
extern EFI_DXE_SERVICES *stub_dxe_services;
// Null when the firmware has none.
extern EFI_MEMORY_ATTRIBUTE_PROTOCOL *stub_memattr_protocol;
// "mem=", "memmap=" or "hugepages=" when the command line holds one, else null.
extern const char *stub_mem_override_option;

// ---- The thunk.

// Calls the 32-bit function at fn with eight 32-bit argument words (cdecl, first word on
// top) and returns its 32-bit status. Firmware build: the mode-switching thunk
// (mixed-mode.S). Host build: calls mixed_mode_call_hook.
extern "C" uint32_t mixed_mode_call(uint32_t fn, uint32_t a1, uint32_t a2, uint32_t a3, uint32_t a4, uint32_t a5,
                                    uint32_t a6, uint32_t a7, uint32_t a8);
#if !CORVANE_FIRMWARE
// The 32-bit "firmware" of host tests: receives the function address and the 8 words.
extern uint32_t (*mixed_mode_call_hook)(uint32_t fn, const uint32_t *args);
#endif

// A 32-bit status as the 64-bit one: bit 31 moves to bit 63 (0x80000005 becomes
// EFI_BUFFER_TOO_SMALL).
constexpr EFI_STATUS stub_widen_status(uint32_t status) {
  return (uint64_t(status) & 0x7fffffffu) | (uint64_t(status >> 31) << 63);
}

// A fixed 64-bit argument: two words in mixed mode, the value itself on 64-bit firmware.
struct EfiU64 {
  uint64_t value;
  constexpr operator uint64_t() const { return value; }
};
constexpr EfiU64 efi_u64(uint64_t value) { return EfiU64{value}; }

namespace mixed {

template <class T>
constexpr unsigned words_of = std::is_same_v<std::decay_t<T>, EfiU64> ? 2 : 1;

struct Words {
  uint32_t w[8] = {};
  unsigned n = 0;
};

inline void push(Words &words, EfiU64 v) {
  words.w[words.n++] = uint32_t(v.value);
  words.w[words.n++] = uint32_t(v.value >> 32);
}
inline void push(Words &words, std::nullptr_t) { words.w[words.n++] = 0; }
template <class T>
inline void push(Words &words, T v) {
  static_assert(std::is_pointer_v<T> || std::is_integral_v<T> || std::is_enum_v<T>,
                "firmware arguments are pointers, integers or enums");
  if constexpr (std::is_pointer_v<T>)
    words.w[words.n++] = uint32_t(reinterpret_cast<uintptr_t>(v));
  else
    words.w[words.n++] = uint32_t(uint64_t(v));
}

template <class... A>
EFI_STATUS call(uint32_t fn, A... args) {
  static_assert((0u + ... + words_of<A>) <= 8, "at most 8 argument words");
  Words words;
  (push(words, args), ...);
  const uint32_t *w = words.w;
  return stub_widen_status(mixed_mode_call(fn, w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7]));
}

}  // namespace mixed

// Calls a member of a firmware table (no "This" argument), e.g.
//   fw_table_call(dxe, &EFI_DXE_SERVICES::GetMemorySpaceDescriptor,
//                 &EfiDxeServices32::GetMemorySpaceDescriptor, efi_u64(addr), &desc);
template <class T64, class F, class T32, class... A>
EFI_STATUS fw_table_call(const T64 *table, F T64::*member64, Efi32Ptr T32::*member32, A... args) {
  if (stub_native_firmware) return (table->*member64)(args...);
  return mixed::call(reinterpret_cast<const T32 *>(table)->*member32, args...);
}

// Calls a protocol member with the interface as its first ("This") argument.
template <class T64, class F, class T32, class... A>
EFI_STATUS fw_protocol_call(T64 *iface, F T64::*member64, Efi32Ptr T32::*member32, A... args) {
  if (stub_native_firmware) return (iface->*member64)(iface, args...);
  return mixed::call(reinterpret_cast<const T32 *>(iface)->*member32, iface, args...);
}

// Reads a member of a firmware record in the firmware's width: a 32-bit pointer or UINTN
// comes back zero-extended.
template <class T64, class M64, class T32, class M32>
M64 fw_field(const T64 *record, M64 T64::*member64, M32 T32::*member32) {
  if (stub_native_firmware) return record->*member64;
  const uint64_t v = reinterpret_cast<const T32 *>(record)->*member32;
  if constexpr (std::is_pointer_v<M64>)
    return reinterpret_cast<M64>(static_cast<uintptr_t>(v));
  else
    return static_cast<M64>(v);
}

// ---- The system table in the firmware's width.

EFI_BOOT_SERVICES *stub_boot_services();
EFI_RUNTIME_SERVICES *stub_runtime_services();
EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *stub_con_out();
// Null when the firmware gives no console input.
EFI_SIMPLE_TEXT_INPUT_PROTOCOL *stub_con_in();
const CHAR16 *stub_firmware_vendor();

// Address of the VendorTable of the first configuration-table entry with this GUID
// (entries of 24 bytes on 64-bit firmware, 20 bytes on 32-bit firmware), or 0.
uint64_t stub_config_table_address(EFI_GUID guid);
template <class T>
T *stub_get_config_table(EFI_GUID guid) {
  return reinterpret_cast<T *>(static_cast<uintptr_t>(stub_config_table_address(guid)));
}

// The members of a loaded-image protocol that the stub reads.
struct LoadedImageFields {
  EFI_HANDLE device_handle;
  EFI_DEVICE_PATH *file_path;
  const uint8_t *load_options;
  uint32_t load_options_size;
  uint64_t image_base;
  uint64_t image_size;
};
LoadedImageFields stub_loaded_image_fields(const EFI_LOADED_IMAGE_PROTOCOL *image);

// Element i of a handle buffer the firmware filled (4- or 8-byte handles).
EFI_HANDLE fw_handle_at(const EFI_HANDLE *handles, size_t i);

// ---- Boot services. Signatures as in the UEFI specification; outputs are written only
// by the firmware (and their upper halves cleared first in mixed mode).

[[nodiscard]] EFI_STATUS fw_allocate_pages(EFI_ALLOCATE_TYPE type, EFI_MEMORY_TYPE memory_type, UINTN pages,
                                           EFI_PHYSICAL_ADDRESS *memory);
[[nodiscard]] EFI_STATUS fw_free_pages(EFI_PHYSICAL_ADDRESS memory, UINTN pages);
[[nodiscard]] EFI_STATUS fw_get_memory_map(UINTN *map_size, EFI_MEMORY_DESCRIPTOR *map, UINTN *map_key,
                                           UINTN *descriptor_size, UINT32 *descriptor_version);
[[nodiscard]] EFI_STATUS fw_allocate_pool(EFI_MEMORY_TYPE pool_type, UINTN size, void **buffer);
[[nodiscard]] EFI_STATUS fw_free_pool(void *buffer);
[[nodiscard]] EFI_STATUS fw_handle_protocol_guid(EFI_HANDLE handle, const EFI_GUID &guid, void **interface);
[[nodiscard]] EFI_STATUS fw_locate_protocol_guid(const EFI_GUID &guid, void **interface);
[[nodiscard]] EFI_STATUS fw_locate_device_path(const EFI_GUID &protocol, EFI_DEVICE_PATH **path,
                                               EFI_HANDLE *device);
// *handles is pool memory of *count handles (read them with fw_handle_at); free it with
// fw_free_pool.
[[nodiscard]] EFI_STATUS fw_locate_handle_buffer(const EFI_GUID &protocol, UINTN *count, EFI_HANDLE **handles);
[[nodiscard]] EFI_STATUS fw_install_configuration_table(const EFI_GUID &guid, const void *table);
[[nodiscard]] EFI_STATUS fw_exit_boot_services(EFI_HANDLE image, UINTN map_key);
EFI_STATUS fw_exit(EFI_HANDLE image, EFI_STATUS status);
EFI_STATUS fw_stall(UINTN microseconds);
[[nodiscard]] EFI_STATUS fw_create_event(UINT32 type, EFI_TPL tpl, EFI_EVENT *event);
[[nodiscard]] EFI_STATUS fw_set_timer(EFI_EVENT event, EFI_TIMER_DELAY type, UINT64 trigger_time);
[[nodiscard]] EFI_STATUS fw_wait_for_event(UINTN count, EFI_EVENT *events, UINTN *index);
EFI_STATUS fw_close_event(EFI_EVENT event);
EFI_STATUS fw_disconnect_controller(EFI_HANDLE controller, EFI_HANDLE driver, EFI_HANDLE child);

// Typed look-ups: the protocol's own GUID, a typed interface pointer.
template <class P>
[[nodiscard]] EFI_STATUS fw_handle_protocol(EFI_HANDLE handle, P **interface) {
  void *p = nullptr;
  const EFI_STATUS status = fw_handle_protocol_guid(handle, P::guid, &p);
  if (!EFI_ERROR(status)) *interface = static_cast<P *>(p);
  return status;
}
template <class P>
[[nodiscard]] EFI_STATUS fw_locate_protocol(P **interface) {
  void *p = nullptr;
  const EFI_STATUS status = fw_locate_protocol_guid(P::guid, &p);
  if (!EFI_ERROR(status)) *interface = static_cast<P *>(p);
  return status;
}

// ---- Runtime services.

[[nodiscard]] EFI_STATUS fw_get_variable(const CHAR16 *name, const EFI_GUID &vendor, UINT32 *attributes,
                                         UINTN *size, void *data);
[[nodiscard]] EFI_STATUS fw_set_variable(const CHAR16 *name, const EFI_GUID &vendor, UINT32 attributes, UINTN size,
                                         const void *data);

// ---- Console.

// OutputString of the console-out protocol.
EFI_STATUS fw_output_string(const CHAR16 *text);

// ---- Leaving.

// The firmware's Exit(image, status, 0, null); halts should Exit come back.
[[noreturn]] void stub_exit(EFI_HANDLE image, EFI_STATUS status);

}  // namespace zorva
