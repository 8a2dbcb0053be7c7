/*
 * Stands in for the firmware's device-path-to-text converter. Both protocol functions hand their
 * call to the live object in active_converter, or return null if there is none. answer then copies
 * the bytes it was given into calls and returns text in memory from the active FakeFirmware, so
 * one must be active for a non-null result.
 */
#include "tests/fakes/fake-device-path-text.h"

#include <cstring>

#include <gtest/gtest.h>

namespace fake {

namespace {
FakeDevicePathToText *active_converter = nullptr;
}

FakeDevicePathToText::FakeDevicePathToText() {
  if (active_converter) ADD_FAILURE() << "two FakeDevicePathToText at once";
  active_converter = this;
  protocol.ConvertDeviceNodeToText = convert_node;
  protocol.ConvertDevicePathToText = convert_path;
}

FakeDevicePathToText::~FakeDevicePathToText() { active_converter = nullptr; }

CHAR16 *FakeDevicePathToText::answer(const EFI_DEVICE_PATH_PROTOCOL *path, bool whole_path, BOOLEAN display_only,
                                     BOOLEAN allow_shortcuts) {
  if (!path) {
    ADD_FAILURE() << "device-path-to-text called with a null path";
    return nullptr;
  }
  Call call{{}, display_only != 0, allow_shortcuts != 0};
  auto *p = reinterpret_cast<const uint8_t *>(path);
  for (;;) {
    const auto *node = reinterpret_cast<const EFI_DEVICE_PATH *>(p);
    UINT16 length = device_path_node_length(node);
    // The node header alone is 4 bytes. A length of 0 would also keep the loop on the same node
    // forever.
    if (length < 4) {
      ADD_FAILURE() << "device-path-to-text given a node shorter than 4 bytes";
      return nullptr;
    }
    call.path.insert(call.path.end(), p, p + length);
    // A node call stops after one node. A path call goes on to the end of the entire path, so an
    // end-of-instance node is copied and passed over.
    if (!whole_path || (node->Type == END_DEVICE_PATH_TYPE && node->SubType == END_ENTIRE_DEVICE_PATH_SUBTYPE))
      break;
    p += length;
  }
  calls.push_back(std::move(call));
  // Comes after the call is recorded, so a test sees failed conversions in calls too.
  if (fail) return nullptr;

  FakeFirmware *fw = FakeFirmware::active();
  void *buf = nullptr;
  // The extra character is the terminating NUL: the default text has 26 characters and takes 54
  // bytes. The caller owns the buffer and frees it.
  if (!fw || fw->AllocatePool(EfiBootServicesData, (text.size() + 1) * sizeof(char16_t), &buf) != EFI_SUCCESS)
    return nullptr;
  std::memcpy(buf, text.c_str(), (text.size() + 1) * sizeof(char16_t));
  return static_cast<CHAR16 *>(buf);
}

CHAR16 *EFIAPI FakeDevicePathToText::convert_node(const EFI_DEVICE_PATH_PROTOCOL *node, BOOLEAN display_only,
                                                  BOOLEAN allow_shortcuts) {
  return active_converter ? active_converter->answer(node, false, display_only, allow_shortcuts) : nullptr;
}

CHAR16 *EFIAPI FakeDevicePathToText::convert_path(const EFI_DEVICE_PATH_PROTOCOL *path, BOOLEAN display_only,
                                                  BOOLEAN allow_shortcuts) {
  return active_converter ? active_converter->answer(path, true, display_only, allow_shortcuts) : nullptr;
}

}  // namespace fake
