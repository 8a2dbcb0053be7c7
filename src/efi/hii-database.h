// HII database protocol, as far as the current keyboard layout: the members before
// GetKeyboardLayout are kept as opaque pointers for the layout.
#pragma once

#include "efi-types.h"

// The keyboard layout record GetKeyboardLayout fills. Packed: the descriptors follow a
// 23-byte header, and the record is read at any byte offset.
struct __attribute__((packed)) EFI_HII_KEYBOARD_LAYOUT {
  UINT16 LayoutLength;  // of the whole record
  EFI_GUID Guid;
  UINT32 LayoutDescriptorStringOffset;
  UINT8 DescriptorCount;
  // EFI_KEY_DESCRIPTOR records, then the description strings.
};
static_assert(sizeof(EFI_HII_KEYBOARD_LAYOUT) == 23);
static_assert(offsetof(EFI_HII_KEYBOARD_LAYOUT, LayoutDescriptorStringOffset) == 18);
static_assert(offsetof(EFI_HII_KEYBOARD_LAYOUT, DescriptorCount) == 22);

struct EFI_HII_DATABASE_PROTOCOL {
  void *NewPackageList;
  void *RemovePackageList;
  void *UpdatePackageList;
  void *ListPackageLists;
  void *ExportPackageLists;
  void *RegisterPackageNotify;
  void *UnregisterPackageNotify;
  void *FindKeyboardLayouts;
  // A null KeyGuid asks for the current layout; the length is in and out.
  EFI_STATUS(EFIAPI *GetKeyboardLayout)(EFI_HII_DATABASE_PROTOCOL *This, const EFI_GUID *KeyGuid,
                                        UINT16 *KeyboardLayoutLength, EFI_HII_KEYBOARD_LAYOUT *KeyboardLayout);
  void *SetKeyboardLayout;
  void *GetPackageListHandle;

  static constexpr EFI_GUID guid = {0xef9fc172, 0xa1b2, 0x4693, {0xb3, 0x27, 0x6d, 0x32, 0xfc, 0x41, 0x60, 0x42}};
};
static_assert(offsetof(EFI_HII_DATABASE_PROTOCOL, GetKeyboardLayout) == 64);
static_assert(sizeof(EFI_HII_DATABASE_PROTOCOL) == 88);
