// The firmware tables of the fake and their trampolines into FakeFirmware's methods.
#include <gtest/gtest.h>

#include "tests/fakes/fake-firmware.h"

namespace fake {
namespace {

// The constructor sets this and the destructor clears it. Most firmware entry points get no
// argument that leads back to the fake, so the trampolines can find the object only here.
FakeFirmware *g_active = nullptr;

// Tramp<&FakeFirmware::X>::call is an EFIAPI function with X's signature that forwards to
// X on the active fake.
template <auto Method>
struct Tramp;
// Matching on the member pointer deduces R and A, so each method gets its own function with
// exactly its parameter list. A method whose signature differs from the table member's pointer
// type fails to compile at the assignment.
template <class R, class... A, R (FakeFirmware::*M)(A...)>
struct Tramp<M> {
  // Arguments pass through by value, pointers included, so the method writes straight into the
  // caller's output buffers. The active fake is looked up on each call, not when the table is
  // filled.
  static R EFIAPI call(A... a) { return (FakeFirmware::active()->*M)(a...); }
};
// Needs the table member and the method to share one name. The console and RNG methods carry a
// prefix (ConOutReset for Reset), so they have written-out trampolines instead.
#define FAKE_ENTRY(table, member) (table).member = &Tramp<&FakeFirmware::member>::call

// A C variadic function does not match Tramp's parameter pack. Two versions exist because the
// fixed first parameter differs: install takes a pointer to a handle, uninstall the handle itself.
EFI_STATUS EFIAPI unsupported_variadic(EFI_HANDLE *, ...) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI unsupported_variadic_handle(EFI_HANDLE, ...) { return EFI_UNSUPPORTED; }

EFI_STATUS EFIAPI con_out_reset(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *s, BOOLEAN e) {
  return FakeFirmware::active()->ConOutReset(s, e);
}
EFI_STATUS EFIAPI con_out_output_string(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *s, const CHAR16 *t) {
  return FakeFirmware::active()->ConOutOutputString(s, t);
}
EFI_STATUS EFIAPI con_out_test_string(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *s, const CHAR16 *t) {
  return FakeFirmware::active()->ConOutTestString(s, t);
}
EFI_STATUS EFIAPI con_out_query_mode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *s, UINTN m, UINTN *c, UINTN *r) {
  return FakeFirmware::active()->ConOutQueryMode(s, m, c, r);
}
EFI_STATUS EFIAPI con_out_set_mode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *s, UINTN m) {
  return FakeFirmware::active()->ConOutSetMode(s, m);
}
EFI_STATUS EFIAPI con_out_set_attribute(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *s, UINTN a) {
  return FakeFirmware::active()->ConOutSetAttribute(s, a);
}
EFI_STATUS EFIAPI con_out_clear_screen(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *s) {
  return FakeFirmware::active()->ConOutClearScreen(s);
}
EFI_STATUS EFIAPI con_out_set_cursor_position(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *s, UINTN c, UINTN r) {
  return FakeFirmware::active()->ConOutSetCursorPosition(s, c, r);
}
EFI_STATUS EFIAPI con_out_enable_cursor(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *s, BOOLEAN v) {
  return FakeFirmware::active()->ConOutEnableCursor(s, v);
}
EFI_STATUS EFIAPI rng_get_info(EFI_RNG_PROTOCOL *s, UINTN *n, EFI_GUID *l) {
  return FakeFirmware::active()->RngGetInfo(s, n, l);
}
EFI_STATUS EFIAPI rng_get_rng(EFI_RNG_PROTOCOL *s, const EFI_GUID *a, UINTN n, UINT8 *v) {
  return FakeFirmware::active()->RngGetRNG(s, a, n, v);
}

}  // namespace

// ADD_FAILURE only records the failure and carries on, so the abort is what keeps a trampoline
// from calling a method through a null pointer.
FakeFirmware *FakeFirmware::active() {
  if (!g_active) {
    ADD_FAILURE() << "firmware call with no FakeFirmware alive";
    std::abort();
  }
  return g_active;
}

FakeFirmware::FakeFirmware() {
  // This failure is not fatal: construction goes on and the newer object receives the firmware
  // calls from here.
  if (g_active) ADD_FAILURE() << "two FakeFirmware objects at once";
  g_active = this;

  // The revision holds the major version in the upper 16 bits and the minor, times ten, in the
  // lower: (2 << 16) | 70 is 0x20046, UEFI 2.7. The last two values are CRC32 and Reserved; no
  // checksum is computed here.
  bs_.Hdr = {EFI_BOOT_SERVICES_SIGNATURE, (2u << 16) | 70, sizeof(EFI_BOOT_SERVICES), 0, 0};
  FAKE_ENTRY(bs_, RaiseTPL);
  FAKE_ENTRY(bs_, RestoreTPL);
  FAKE_ENTRY(bs_, AllocatePages);
  FAKE_ENTRY(bs_, FreePages);
  FAKE_ENTRY(bs_, GetMemoryMap);
  FAKE_ENTRY(bs_, AllocatePool);
  FAKE_ENTRY(bs_, FreePool);
  FAKE_ENTRY(bs_, CreateEvent);
  FAKE_ENTRY(bs_, SetTimer);
  FAKE_ENTRY(bs_, WaitForEvent);
  FAKE_ENTRY(bs_, SignalEvent);
  FAKE_ENTRY(bs_, CloseEvent);
  FAKE_ENTRY(bs_, CheckEvent);
  FAKE_ENTRY(bs_, InstallProtocolInterface);
  FAKE_ENTRY(bs_, ReinstallProtocolInterface);
  FAKE_ENTRY(bs_, UninstallProtocolInterface);
  FAKE_ENTRY(bs_, HandleProtocol);
  FAKE_ENTRY(bs_, RegisterProtocolNotify);
  FAKE_ENTRY(bs_, LocateHandle);
  FAKE_ENTRY(bs_, LocateDevicePath);
  FAKE_ENTRY(bs_, InstallConfigurationTable);
  FAKE_ENTRY(bs_, LoadImage);
  FAKE_ENTRY(bs_, StartImage);
  FAKE_ENTRY(bs_, Exit);
  FAKE_ENTRY(bs_, UnloadImage);
  FAKE_ENTRY(bs_, ExitBootServices);
  FAKE_ENTRY(bs_, GetNextMonotonicCount);
  FAKE_ENTRY(bs_, Stall);
  FAKE_ENTRY(bs_, SetWatchdogTimer);
  FAKE_ENTRY(bs_, ConnectController);
  FAKE_ENTRY(bs_, DisconnectController);
  FAKE_ENTRY(bs_, OpenProtocol);
  FAKE_ENTRY(bs_, CloseProtocol);
  FAKE_ENTRY(bs_, OpenProtocolInformation);
  FAKE_ENTRY(bs_, ProtocolsPerHandle);
  FAKE_ENTRY(bs_, LocateHandleBuffer);
  FAKE_ENTRY(bs_, LocateProtocol);
  // These slots hold a function that refuses, not null, so code under test gets an error status it
  // can handle where a null pointer would crash it.
  bs_.InstallMultipleProtocolInterfaces = &unsupported_variadic;
  bs_.UninstallMultipleProtocolInterfaces = &unsupported_variadic_handle;
  FAKE_ENTRY(bs_, CalculateCrc32);
  FAKE_ENTRY(bs_, CopyMem);
  FAKE_ENTRY(bs_, SetMem);
  FAKE_ENTRY(bs_, CreateEventEx);

  rt_.Hdr = {EFI_RUNTIME_SERVICES_SIGNATURE, (2u << 16) | 70, sizeof(EFI_RUNTIME_SERVICES), 0, 0};
  FAKE_ENTRY(rt_, GetTime);
  FAKE_ENTRY(rt_, SetTime);
  FAKE_ENTRY(rt_, GetWakeupTime);
  FAKE_ENTRY(rt_, SetWakeupTime);
  FAKE_ENTRY(rt_, SetVirtualAddressMap);
  FAKE_ENTRY(rt_, ConvertPointer);
  FAKE_ENTRY(rt_, GetVariable);
  FAKE_ENTRY(rt_, GetNextVariableName);
  FAKE_ENTRY(rt_, SetVariable);
  FAKE_ENTRY(rt_, GetNextHighMonotonicCount);
  FAKE_ENTRY(rt_, ResetSystem);
  FAKE_ENTRY(rt_, QueryVariableInfo);

  con_out_.Reset = &con_out_reset;
  con_out_.OutputString = &con_out_output_string;
  con_out_.TestString = &con_out_test_string;
  con_out_.QueryMode = &con_out_query_mode;
  con_out_.SetMode = &con_out_set_mode;
  con_out_.SetAttribute = &con_out_set_attribute;
  con_out_.ClearScreen = &con_out_clear_screen;
  con_out_.SetCursorPosition = &con_out_set_cursor_position;
  con_out_.EnableCursor = &con_out_enable_cursor;
  // One text mode, number 0, is current; the cursor is at column 0, row 0 and visible. The colour
  // attribute is 0x07, light grey on black.
  con_out_mode = {1, 0, static_cast<INT32>(EFI_LIGHTGRAY | EFI_BLACK), 0, 0, 1};
  // The protocol points at the fake's own mode record, so a change to con_out_mode shows at once
  // to code that reads ConOut->Mode.
  con_out_.Mode = &con_out_mode;

  // Only the functions are set. Unlike con_out_, the constructor does not install rng on a handle.
  rng.GetInfo = &rng_get_info;
  rng.GetRNG = &rng_get_rng;

  use_low_page_arena();

  image_handle_ = new_handle();
  // Must come before the system table is filled, which takes the returned handle for both output
  // and error.
  con_out_handle_ = install(&con_out_, nullptr);

  // Static because the table keeps a pointer to it after the constructor returns, and an array
  // because FirmwareVendor points to non-const characters.
  static CHAR16 vendor[] = u"Corvane fake firmware";
  st_.Hdr = {EFI_SYSTEM_TABLE_SIGNATURE, (2u << 16) | 70, sizeof(EFI_SYSTEM_TABLE), 0, 0};
  st_.FirmwareVendor = vendor;
  st_.FirmwareRevision = 0x10000;
  st_.ConsoleOutHandle = con_out_handle_;
  st_.ConOut = &con_out_;
  // Errors share the console, so text written through StdErr and ConOut reaches the same methods
  // in call order.
  st_.StandardErrorHandle = con_out_handle_;
  st_.StdErr = &con_out_;
  st_.BootServices = &bs_;
  st_.RuntimeServices = &rt_;
  // The count and the null pointer agree: a loop over the configuration tables ends before its
  // first step.
  st_.NumberOfTableEntries = 0;
  st_.ConfigurationTable = nullptr;
}

// Frees the pool buffers still listed, without reporting them; the fixture's TearDown does the
// leak check while the object is alive. Once g_active is null, a late firmware call ends in
// active()'s abort.
FakeFirmware::~FakeFirmware() {
  for (auto &[p, size] : pool_) std::free(const_cast<void *>(p));
  pool_.clear();
  unmap_arena();
  g_active = nullptr;
}

// ---- Members nobody has implemented yet.
EFI_TPL FakeFirmware::RaiseTPL(EFI_TPL) { return TPL_APPLICATION; }
// Neither TPL method can return a status, so a raise and restore pair simply runs through. The old
// level reported is TPL_APPLICATION, whatever was raised before.
void FakeFirmware::RestoreTPL(EFI_TPL) {}
// Like the other stubs that return EFI_UNSUPPORTED, this leaves its output arguments untouched. A
// caller that probes for the map size gets this status, not EFI_BUFFER_TOO_SMALL.
EFI_STATUS FakeFirmware::GetMemoryMap(UINTN *, EFI_MEMORY_DESCRIPTOR *, UINTN *, UINTN *, UINT32 *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS FakeFirmware::CreateEvent(UINT32, EFI_TPL, EFI_EVENT_NOTIFY, void *, EFI_EVENT *) { return EFI_UNSUPPORTED; }
EFI_STATUS FakeFirmware::SetTimer(EFI_EVENT, EFI_TIMER_DELAY, UINT64) { return EFI_UNSUPPORTED; }
EFI_STATUS FakeFirmware::WaitForEvent(UINTN, EFI_EVENT *, UINTN *) { return EFI_UNSUPPORTED; }
EFI_STATUS FakeFirmware::SignalEvent(EFI_EVENT) { return EFI_UNSUPPORTED; }
EFI_STATUS FakeFirmware::CloseEvent(EFI_EVENT) { return EFI_UNSUPPORTED; }
EFI_STATUS FakeFirmware::CheckEvent(EFI_EVENT) { return EFI_UNSUPPORTED; }
EFI_STATUS FakeFirmware::ReinstallProtocolInterface(EFI_HANDLE, const EFI_GUID *, void *, void *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS FakeFirmware::RegisterProtocolNotify(const EFI_GUID *, EFI_EVENT, void **) { return EFI_UNSUPPORTED; }
EFI_STATUS FakeFirmware::LocateHandle(EFI_LOCATE_SEARCH_TYPE, const EFI_GUID *, void *, UINTN *, EFI_HANDLE *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS FakeFirmware::LocateDevicePath(const EFI_GUID *, EFI_DEVICE_PATH **, EFI_HANDLE *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS FakeFirmware::LoadImage(BOOLEAN, EFI_HANDLE, EFI_DEVICE_PATH *, void *, UINTN, EFI_HANDLE *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS FakeFirmware::StartImage(EFI_HANDLE, UINTN *, CHAR16 **) { return EFI_UNSUPPORTED; }
// Returns to its caller, so the code after the call runs, in contrast to ResetSystem below.
EFI_STATUS FakeFirmware::Exit(EFI_HANDLE, EFI_STATUS, UINTN, CHAR16 *) { return EFI_UNSUPPORTED; }
EFI_STATUS FakeFirmware::UnloadImage(EFI_HANDLE) { return EFI_UNSUPPORTED; }
EFI_STATUS FakeFirmware::ExitBootServices(EFI_HANDLE, UINTN) { return EFI_UNSUPPORTED; }
EFI_STATUS FakeFirmware::SetWatchdogTimer(UINTN, UINT64, UINTN, CHAR16 *) { return EFI_UNSUPPORTED; }
EFI_STATUS FakeFirmware::ConnectController(EFI_HANDLE, EFI_HANDLE *, EFI_DEVICE_PATH *, BOOLEAN) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS FakeFirmware::DisconnectController(EFI_HANDLE, EFI_HANDLE, EFI_HANDLE) { return EFI_UNSUPPORTED; }
EFI_STATUS FakeFirmware::CloseProtocol(EFI_HANDLE, const EFI_GUID *, EFI_HANDLE, EFI_HANDLE) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS FakeFirmware::OpenProtocolInformation(EFI_HANDLE, const EFI_GUID *, EFI_OPEN_PROTOCOL_INFORMATION_ENTRY **,
                                                 UINTN *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS FakeFirmware::ProtocolsPerHandle(EFI_HANDLE, EFI_GUID ***, UINTN *) { return EFI_UNSUPPORTED; }
EFI_STATUS FakeFirmware::CalculateCrc32(const void *, UINTN, UINT32 *) { return EFI_UNSUPPORTED; }
EFI_STATUS FakeFirmware::CreateEventEx(UINT32, EFI_TPL, EFI_EVENT_NOTIFY, const void *, const EFI_GUID *, EFI_EVENT *) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS FakeFirmware::GetTime(EFI_TIME *, EFI_TIME_CAPABILITIES *) { return EFI_UNSUPPORTED; }
EFI_STATUS FakeFirmware::SetTime(EFI_TIME *) { return EFI_UNSUPPORTED; }
EFI_STATUS FakeFirmware::GetWakeupTime(BOOLEAN *, BOOLEAN *, EFI_TIME *) { return EFI_UNSUPPORTED; }
EFI_STATUS FakeFirmware::SetWakeupTime(BOOLEAN, EFI_TIME *) { return EFI_UNSUPPORTED; }
EFI_STATUS FakeFirmware::SetVirtualAddressMap(UINTN, UINTN, UINT32, EFI_MEMORY_DESCRIPTOR *) { return EFI_UNSUPPORTED; }
EFI_STATUS FakeFirmware::ConvertPointer(UINTN, void **) { return EFI_UNSUPPORTED; }
EFI_STATUS FakeFirmware::GetNextHighMonotonicCount(UINT32 *) { return EFI_UNSUPPORTED; }
// ResetSystem never returns on real firmware: the fake ends the code under test as a halt.
void FakeFirmware::ResetSystem(EFI_RESET_TYPE, EFI_STATUS, UINTN, const void *) {
  // Set before the throw, since expect_halt checks both the flag and the exception. The exception
  // unwinds through the trampoline and the code under test; a noexcept function on the way would
  // terminate the process.
  halted = true;
  throw Halted{};
}
EFI_STATUS FakeFirmware::QueryVariableInfo(UINT32, UINT64 *, UINT64 *, UINT64 *) { return EFI_UNSUPPORTED; }

}  // namespace fake
