// Handles, the protocol database and the configuration tables of the fake.
#include <cstring>

#include <gtest/gtest.h>

#include "tests/fakes/fake-firmware.h"

namespace fake {

EFI_HANDLE FakeFirmware::new_handle() {
  handle_storage_.push_back(std::make_unique<char>());
  auto h = reinterpret_cast<EFI_HANDLE>(handle_storage_.back().get());
  handles_[h];
  return h;
}

FakeFirmware::HandleRecord *FakeFirmware::find_handle(EFI_HANDLE h) {
  auto it = handles_.find(h);
  return it == handles_.end() ? nullptr : &it->second;
}

EFI_HANDLE FakeFirmware::install(const EFI_GUID &guid, void *interface, EFI_HANDLE handle) {
  EFI_STATUS s = InstallProtocolInterface(&handle, &guid, EFI_NATIVE_INTERFACE, interface);
  if (s != EFI_SUCCESS) ADD_FAILURE() << "installing a protocol failed: 0x" << std::hex << s;
  return handle;
}

EFI_STATUS FakeFirmware::InstallProtocolInterface(EFI_HANDLE *handle, const EFI_GUID *protocol,
                                                  EFI_INTERFACE_TYPE type, void *interface) {
  if (!handle || !protocol || type != EFI_NATIVE_INTERFACE) return EFI_INVALID_PARAMETER;
  if (!*handle) {
    *handle = new_handle();
  } else if (!find_handle(*handle)) {
    return EFI_INVALID_PARAMETER;
  }
  HandleRecord *rec = find_handle(*handle);
  for (auto &[g, i] : rec->protocols)
    if (g == *protocol) return EFI_INVALID_PARAMETER;
  rec->protocols.emplace_back(*protocol, interface);
  return EFI_SUCCESS;
}

EFI_STATUS FakeFirmware::UninstallProtocolInterface(EFI_HANDLE handle, const EFI_GUID *protocol, void *interface) {
  if (!handle || !protocol) return EFI_INVALID_PARAMETER;
  HandleRecord *rec = find_handle(handle);
  if (!rec) return EFI_INVALID_PARAMETER;
  for (auto it = rec->protocols.begin(); it != rec->protocols.end(); ++it) {
    if (it->first == *protocol && it->second == interface) {
      rec->protocols.erase(it);
      if (rec->protocols.empty() && handle != image_handle_) handles_.erase(handle);
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS FakeFirmware::HandleProtocol(EFI_HANDLE handle, const EFI_GUID *protocol, void **interface) {
  return OpenProtocol(handle, protocol, interface, image_handle_, nullptr, EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL);
}

EFI_STATUS FakeFirmware::OpenProtocol(EFI_HANDLE handle, const EFI_GUID *protocol, void **interface, EFI_HANDLE,
                                      EFI_HANDLE, UINT32 attributes) {
  if (!protocol) return EFI_INVALID_PARAMETER;
  bool test_only = attributes == EFI_OPEN_PROTOCOL_TEST_PROTOCOL;
  if (!test_only && !interface) return EFI_INVALID_PARAMETER;
  if (!test_only) *interface = nullptr;
  if (attributes != EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL && attributes != EFI_OPEN_PROTOCOL_GET_PROTOCOL &&
      attributes != EFI_OPEN_PROTOCOL_TEST_PROTOCOL)
    return EFI_UNSUPPORTED;  // driver-model opens are not modelled
  HandleRecord *rec = handle ? find_handle(handle) : nullptr;
  if (!rec) return EFI_INVALID_PARAMETER;
  for (auto &[g, i] : rec->protocols) {
    if (g == *protocol) {
      if (!test_only) *interface = i;
      return EFI_SUCCESS;
    }
  }
  return EFI_UNSUPPORTED;
}

EFI_STATUS FakeFirmware::LocateProtocol(const EFI_GUID *protocol, void *, void **interface) {
  if (!protocol || !interface) return EFI_INVALID_PARAMETER;
  *interface = nullptr;
  for (auto &[h, rec] : handles_)
    for (auto &[g, i] : rec.protocols)
      if (g == *protocol) {
        *interface = i;
        return EFI_SUCCESS;
      }
  return EFI_NOT_FOUND;
}

EFI_STATUS FakeFirmware::LocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID *protocol, void *,
                                            UINTN *n_handles, EFI_HANDLE **buffer) {
  if (!n_handles || !buffer) return EFI_INVALID_PARAMETER;
  if (type != AllHandles && type != ByProtocol) return EFI_UNSUPPORTED;
  if (type == ByProtocol && !protocol) return EFI_INVALID_PARAMETER;
  std::vector<EFI_HANDLE> found;
  for (auto &[h, rec] : handles_) {
    bool match = type == AllHandles;
    for (auto &[g, i] : rec.protocols) match = match || g == *protocol;
    if (match) found.push_back(h);
  }
  if (found.empty()) return EFI_NOT_FOUND;
  void *p = nullptr;
  EFI_STATUS s = AllocatePool(EfiBootServicesData, found.size() * sizeof(EFI_HANDLE), &p);
  if (s != EFI_SUCCESS) return s;
  std::memcpy(p, found.data(), found.size() * sizeof(EFI_HANDLE));
  *buffer = static_cast<EFI_HANDLE *>(p);
  *n_handles = found.size();
  return EFI_SUCCESS;
}

EFI_STATUS FakeFirmware::InstallConfigurationTable(const EFI_GUID *guid, void *table) {
  if (!guid) return EFI_INVALID_PARAMETER;
  for (auto it = config_tables_.begin(); it != config_tables_.end(); ++it) {
    if (it->VendorGuid == *guid) {
      if (table)
        it->VendorTable = table;
      else
        config_tables_.erase(it);
      st_.NumberOfTableEntries = config_tables_.size();
      st_.ConfigurationTable = config_tables_.empty() ? nullptr : config_tables_.data();
      return EFI_SUCCESS;
    }
  }
  if (!table) return EFI_NOT_FOUND;
  config_tables_.push_back({*guid, table});
  st_.NumberOfTableEntries = config_tables_.size();
  st_.ConfigurationTable = config_tables_.data();
  return EFI_SUCCESS;
}

void FakeFirmware::set_configuration_table(const EFI_GUID &guid, void *table) {
  EFI_STATUS s = InstallConfigurationTable(&guid, table);
  if (s != EFI_SUCCESS) ADD_FAILURE() << "InstallConfigurationTable failed: 0x" << std::hex << s;
}

void *FakeFirmware::find_configuration_table(const EFI_GUID &guid) const {
  for (auto &t : config_tables_)
    if (t.VendorGuid == guid) return t.VendorTable;
  return nullptr;
}

}  // namespace fake
