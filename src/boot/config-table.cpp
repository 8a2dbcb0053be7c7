#include "boot/config-table.h"

#include "boot/util.h"

namespace corvane {

void *find_configuration_table(const EFI_GUID &guid) {
  if (!ST) return nullptr;
  for (UINTN i = 0; i < ST->NumberOfTableEntries; i++)
    if (ST->ConfigurationTable[i].VendorGuid == guid) return ST->ConfigurationTable[i].VendorTable;
  return nullptr;
}

}  // namespace corvane
