/*
 * Follows the linked list of addresses from the boot header to the node whose next is 0 and links
 * the new node there, keeping the existing order.
 */
#include "kernel/efi-stub/setup-data-chain.h"

#include <cstdint>

namespace zorva {

void stub_append_setup_data(boot_params *bp, setup_data *node) {
  const uint64_t addr = reinterpret_cast<uintptr_t>(node);
  if (!bp->hdr.setup_data) {
    bp->hdr.setup_data = addr;
    return;
  }
  setup_data *last = reinterpret_cast<setup_data *>(static_cast<uintptr_t>(bp->hdr.setup_data));
  while (last->next) last = reinterpret_cast<setup_data *>(static_cast<uintptr_t>(last->next));
  last->next = addr;
}

}  // namespace zorva
