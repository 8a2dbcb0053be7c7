// Fake UEFI firmware for host tests.
//
// FakeFirmware fills real EFIAPI tables (system table, boot services, runtime services, a
// ConOut) whose entries trampoline into virtual methods of one object. A member nobody has
// implemented answers EFI_UNSUPPORTED; a test gives it behaviour by overriding the method in
// a subclass (call FakeFirmware::X to keep the default). Where OVMF rejects a call (bad
// alignment, NULL where NULL is invalid, unknown memory types) the fake rejects it the same
// way; misuse that is always a bug of the code under test (freeing memory it does not own)
// is also recorded as a test failure.
//
// Areas, one source file each:
//   fake-tables.cpp     the tables and their trampolines
//   fake-memory.cpp     pool (0x5A fill, tracked) and pages (a private arena that honours
//                       AllocateMaxAddress/AllocateAddress, partial frees, use-after-free traps)
//   fake-console.cpp    ConOut recorder with a Mode that tracks Attribute and CursorColumn
//   fake-protocols.cpp  handles, the protocol database, configuration tables
//   fake-misc.cpp       Stall clock, CopyMem/SetMem, the RNG protocol
//   fake-variables.cpp  the variable store (GetVariable, SetVariable, GetNextVariableName)
//
// Halting: the stub's stall_forever() calls Stall(60 s) forever. The fake throws fake::Halted
// from any Stall of at least halt_stall_us, so a test sees a halt as an exception
// (EXPECT_THROW, or FirmwareFixture::expect_halt). Firmware code itself stays exception-free;
// the exception only unwinds host test frames through the trampolines.
//
// Only one FakeFirmware exists at a time (the trampolines find it through a global).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "efi/efi.h"

namespace fake {

struct Halted {};

struct ConsoleEvent {
  enum Kind { Output, SetAttribute, EnableCursor, ClearScreen, SetCursorPosition } kind;
  std::u16string text;  // Output
  UINTN value = 0;      // SetAttribute: attribute; EnableCursor: visible; SetCursorPosition: column
  friend bool operator==(const ConsoleEvent &, const ConsoleEvent &) = default;
};

struct PageAllocation {
  EFI_PHYSICAL_ADDRESS addr;
  UINTN n_pages;
  EFI_MEMORY_TYPE type;
};

struct PagesCall {
  EFI_ALLOCATE_TYPE type;  // AllocatePages only
  UINTN n_pages;
  EFI_PHYSICAL_ADDRESS addr;  // requested address/limit for AllocatePages, the address for FreePages
  EFI_STATUS status;
};

// One variable of the store. attributes never holds EFI_VARIABLE_APPEND_WRITE.
struct StoredVariable {
  std::u16string name;
  EFI_GUID vendor;
  UINT32 attributes;
  std::vector<uint8_t> data;
};

class FakeFirmware {
 public:
  FakeFirmware();
  virtual ~FakeFirmware();
  FakeFirmware(const FakeFirmware &) = delete;
  FakeFirmware &operator=(const FakeFirmware &) = delete;

  EFI_SYSTEM_TABLE *system_table() { return &st_; }
  EFI_BOOT_SERVICES *boot_services() { return &bs_; }
  EFI_RUNTIME_SERVICES *runtime_services() { return &rt_; }
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *con_out() { return &con_out_; }
  EFI_HANDLE image_handle() const { return image_handle_; }
  static FakeFirmware *active();

  // ---- Boot services (defaults: real behaviour where listed in the file comment, else
  // EFI_UNSUPPORTED). Signatures are those of EFI_BOOT_SERVICES.
  virtual EFI_TPL RaiseTPL(EFI_TPL new_tpl);
  virtual void RestoreTPL(EFI_TPL old_tpl);
  virtual EFI_STATUS AllocatePages(EFI_ALLOCATE_TYPE type, EFI_MEMORY_TYPE memory_type, UINTN pages,
                                   EFI_PHYSICAL_ADDRESS *memory);
  virtual EFI_STATUS FreePages(EFI_PHYSICAL_ADDRESS memory, UINTN pages);
  virtual EFI_STATUS GetMemoryMap(UINTN *size, EFI_MEMORY_DESCRIPTOR *map, UINTN *key, UINTN *desc_size,
                                  UINT32 *desc_version);
  virtual EFI_STATUS AllocatePool(EFI_MEMORY_TYPE pool_type, UINTN size, void **buffer);
  virtual EFI_STATUS FreePool(void *buffer);
  virtual EFI_STATUS CreateEvent(UINT32 type, EFI_TPL tpl, EFI_EVENT_NOTIFY fn, void *ctx, EFI_EVENT *event);
  virtual EFI_STATUS SetTimer(EFI_EVENT event, EFI_TIMER_DELAY type, UINT64 trigger_time);
  virtual EFI_STATUS WaitForEvent(UINTN n, EFI_EVENT *events, UINTN *index);
  virtual EFI_STATUS SignalEvent(EFI_EVENT event);
  virtual EFI_STATUS CloseEvent(EFI_EVENT event);
  virtual EFI_STATUS CheckEvent(EFI_EVENT event);
  virtual EFI_STATUS InstallProtocolInterface(EFI_HANDLE *handle, const EFI_GUID *protocol,
                                              EFI_INTERFACE_TYPE type, void *interface);
  virtual EFI_STATUS ReinstallProtocolInterface(EFI_HANDLE handle, const EFI_GUID *protocol, void *old_interface,
                                                void *new_interface);
  virtual EFI_STATUS UninstallProtocolInterface(EFI_HANDLE handle, const EFI_GUID *protocol, void *interface);
  virtual EFI_STATUS HandleProtocol(EFI_HANDLE handle, const EFI_GUID *protocol, void **interface);
  virtual EFI_STATUS RegisterProtocolNotify(const EFI_GUID *protocol, EFI_EVENT event, void **registration);
  virtual EFI_STATUS LocateHandle(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID *protocol, void *key,
                                  UINTN *buffer_size, EFI_HANDLE *buffer);
  virtual EFI_STATUS LocateDevicePath(const EFI_GUID *protocol, EFI_DEVICE_PATH **path, EFI_HANDLE *device);
  virtual EFI_STATUS InstallConfigurationTable(const EFI_GUID *guid, void *table);
  virtual EFI_STATUS LoadImage(BOOLEAN boot_policy, EFI_HANDLE parent, EFI_DEVICE_PATH *path, void *source,
                               UINTN source_size, EFI_HANDLE *image);
  virtual EFI_STATUS StartImage(EFI_HANDLE image, UINTN *exit_data_size, CHAR16 **exit_data);
  virtual EFI_STATUS Exit(EFI_HANDLE image, EFI_STATUS status, UINTN exit_data_size, CHAR16 *exit_data);
  virtual EFI_STATUS UnloadImage(EFI_HANDLE image);
  virtual EFI_STATUS ExitBootServices(EFI_HANDLE image, UINTN map_key);
  virtual EFI_STATUS GetNextMonotonicCount(UINT64 *count);
  virtual EFI_STATUS Stall(UINTN microseconds);
  virtual EFI_STATUS SetWatchdogTimer(UINTN timeout, UINT64 code, UINTN data_size, CHAR16 *data);
  virtual EFI_STATUS ConnectController(EFI_HANDLE controller, EFI_HANDLE *driver, EFI_DEVICE_PATH *remaining,
                                       BOOLEAN recursive);
  virtual EFI_STATUS DisconnectController(EFI_HANDLE controller, EFI_HANDLE driver, EFI_HANDLE child);
  virtual EFI_STATUS OpenProtocol(EFI_HANDLE handle, const EFI_GUID *protocol, void **interface, EFI_HANDLE agent,
                                  EFI_HANDLE controller, UINT32 attributes);
  virtual EFI_STATUS CloseProtocol(EFI_HANDLE handle, const EFI_GUID *protocol, EFI_HANDLE agent,
                                   EFI_HANDLE controller);
  virtual EFI_STATUS OpenProtocolInformation(EFI_HANDLE handle, const EFI_GUID *protocol,
                                             EFI_OPEN_PROTOCOL_INFORMATION_ENTRY **entries, UINTN *count);
  virtual EFI_STATUS ProtocolsPerHandle(EFI_HANDLE handle, EFI_GUID ***protocols, UINTN *count);
  virtual EFI_STATUS LocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID *protocol, void *key,
                                        UINTN *n_handles, EFI_HANDLE **buffer);
  virtual EFI_STATUS LocateProtocol(const EFI_GUID *protocol, void *registration, void **interface);
  virtual EFI_STATUS CalculateCrc32(const void *data, UINTN size, UINT32 *crc);
  virtual void CopyMem(void *dest, const void *src, UINTN length);
  virtual void SetMem(void *buffer, UINTN size, UINT8 value);
  virtual EFI_STATUS CreateEventEx(UINT32 type, EFI_TPL tpl, EFI_EVENT_NOTIFY fn, const void *ctx,
                                   const EFI_GUID *group, EFI_EVENT *event);

  // ---- Runtime services (the variable store is real, the rest EFI_UNSUPPORTED).
  virtual EFI_STATUS GetTime(EFI_TIME *time, EFI_TIME_CAPABILITIES *caps);
  virtual EFI_STATUS SetTime(EFI_TIME *time);
  virtual EFI_STATUS GetWakeupTime(BOOLEAN *enabled, BOOLEAN *pending, EFI_TIME *time);
  virtual EFI_STATUS SetWakeupTime(BOOLEAN enable, EFI_TIME *time);
  virtual EFI_STATUS SetVirtualAddressMap(UINTN size, UINTN desc_size, UINT32 desc_version,
                                          EFI_MEMORY_DESCRIPTOR *map);
  virtual EFI_STATUS ConvertPointer(UINTN disposition, void **address);
  virtual EFI_STATUS GetVariable(const CHAR16 *name, const EFI_GUID *vendor, UINT32 *attributes, UINTN *size,
                                 void *data);
  virtual EFI_STATUS GetNextVariableName(UINTN *size, CHAR16 *name, EFI_GUID *vendor);
  virtual EFI_STATUS SetVariable(const CHAR16 *name, const EFI_GUID *vendor, UINT32 attributes, UINTN size,
                                 const void *data);
  virtual EFI_STATUS GetNextHighMonotonicCount(UINT32 *high);
  virtual void ResetSystem(EFI_RESET_TYPE type, EFI_STATUS status, UINTN size, const void *data);
  virtual EFI_STATUS QueryVariableInfo(UINT32 attributes, UINT64 *max_storage, UINT64 *remaining,
                                       UINT64 *max_size);

  // ---- ConOut (self is checked against con_out()).
  virtual EFI_STATUS ConOutReset(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *self, BOOLEAN extended);
  virtual EFI_STATUS ConOutOutputString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *self, const CHAR16 *string);
  virtual EFI_STATUS ConOutTestString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *self, const CHAR16 *string);
  virtual EFI_STATUS ConOutQueryMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *self, UINTN mode, UINTN *columns, UINTN *rows);
  virtual EFI_STATUS ConOutSetMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *self, UINTN mode);
  virtual EFI_STATUS ConOutSetAttribute(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *self, UINTN attribute);
  virtual EFI_STATUS ConOutClearScreen(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *self);
  virtual EFI_STATUS ConOutSetCursorPosition(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *self, UINTN column, UINTN row);
  virtual EFI_STATUS ConOutEnableCursor(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *self, BOOLEAN visible);

  // ---- RNG protocol (installed with install_rng()).
  virtual EFI_STATUS RngGetInfo(EFI_RNG_PROTOCOL *self, UINTN *list_size, EFI_GUID *list);
  virtual EFI_STATUS RngGetRNG(EFI_RNG_PROTOCOL *self, const EFI_GUID *algorithm, UINTN length, UINT8 *value);

  // ---- Pool bookkeeping.
  size_t live_pool_count() const { return pool_.size(); }
  // Size the code asked for, or SIZE_MAX when p is not a live pool buffer.
  size_t pool_size(const void *p) const;
  std::vector<UINTN> pool_sizes_allocated;  // every successful AllocatePool size, in order
  unsigned allocate_pool_calls = 0, free_pool_calls = 0;

  // ---- Pages bookkeeping. The arena is where page addresses come from: by default 256 MiB
  // below 2 GiB (so "below 4 GiB" requests succeed); use_high_page_arena() moves it above
  // 4 GiB, where AllocateMaxAddress with a 32-bit limit fails with EFI_OUT_OF_RESOURCES.
  void use_high_page_arena(size_t bytes = 256u << 20);
  void use_low_page_arena(size_t bytes = 256u << 20);
  EFI_PHYSICAL_ADDRESS arena_base() const { return arena_base_; }
  size_t arena_pages() const { return page_owner_.size(); }
  std::vector<PagesCall> allocate_pages_log, free_pages_log;
  // Live page allocations (a partially freed allocation shows its remaining runs).
  std::vector<PageAllocation> live_pages() const;

  // ---- Console recorder.
  EFI_SIMPLE_TEXT_OUTPUT_MODE con_out_mode{};
  std::vector<ConsoleEvent> console_events;
  std::u16string console_text() const;  // every OutputString, concatenated
  void clear_console();
  static constexpr UINTN console_columns = 80;

  // ---- Stall clock.
  UINT64 stall_total_us = 0;
  std::vector<UINTN> stalls;
  UINTN halt_stall_us = 60'000'000;
  bool halted = false;

  // ---- Protocol database.
  EFI_HANDLE new_handle();
  // Installs (asserting success) and returns the handle; a null handle makes a new one.
  EFI_HANDLE install(const EFI_GUID &guid, void *interface, EFI_HANDLE handle = nullptr);
  template <class P>
  EFI_HANDLE install(P *interface, EFI_HANDLE handle = nullptr) {
    return install(P::guid, interface, handle);
  }
  // Configuration tables, kept in ST->ConfigurationTable.
  void set_configuration_table(const EFI_GUID &guid, void *table);
  void *find_configuration_table(const EFI_GUID &guid) const;

  // ---- RNG: bytes come from rng_script first, then from a fixed counter pattern.
  EFI_HANDLE install_rng();
  std::deque<UINT8> rng_script;
  EFI_STATUS rng_status = EFI_SUCCESS;  // a failure is returned (and no bytes given)
  unsigned rng_calls = 0;
  EFI_RNG_PROTOCOL rng{};

  // ---- Variable store (fake-variables.cpp), in creation order.
  std::vector<StoredVariable> variables;
  // Largest name (with its NUL) plus data that SetVariable accepts, as OVMF's 4 MiB build.
  size_t max_variable_size = 0x8400 - 60;
  // Adds or replaces a variable without SetVariable's checks (firmware-owned variables).
  void put_variable(const EFI_GUID &vendor, std::u16string name, UINT32 attributes, std::vector<uint8_t> data);
  const StoredVariable *find_variable(const EFI_GUID &vendor, std::u16string_view name) const;
  unsigned get_variable_calls = 0, set_variable_calls = 0;

  // ---- Other counters.
  unsigned copy_mem_calls = 0, set_mem_calls = 0;

  // Leaks fail the test (FirmwareFixture checks at teardown) unless a halt left them behind.
  void expect_no_leaks() const;

 private:
  struct HandleRecord {
    std::vector<std::pair<EFI_GUID, void *>> protocols;
  };
  void map_arena(size_t bytes, bool high);
  void unmap_arena();
  bool find_free_run(UINTN pages, uint64_t limit, size_t *first) const;
  void commit_pages(size_t first, UINTN pages, uint32_t id);
  HandleRecord *find_handle(EFI_HANDLE h);

  EFI_SYSTEM_TABLE st_{};
  EFI_BOOT_SERVICES bs_{};
  EFI_RUNTIME_SERVICES rt_{};
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL con_out_{};
  EFI_HANDLE image_handle_ = nullptr;
  EFI_HANDLE con_out_handle_ = nullptr;

  std::map<const void *, size_t> pool_;  // live pool buffer -> size asked for

  uint8_t *arena_ = nullptr;
  EFI_PHYSICAL_ADDRESS arena_base_ = 0;
  std::vector<uint32_t> page_owner_;  // 0 free, else the allocation id
  std::map<uint32_t, EFI_MEMORY_TYPE> allocation_type_;
  uint32_t next_allocation_id_ = 1;

  std::map<EFI_HANDLE, HandleRecord> handles_;
  std::vector<std::unique_ptr<char>> handle_storage_;
  std::vector<EFI_CONFIGURATION_TABLE> config_tables_;
  UINT64 monotonic_count_ = 0;
};

}  // namespace fake
