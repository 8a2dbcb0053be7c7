// The setup_data list read through phys_read: each node's address, type and payload length,
// in list order. `for (setup_node n : setup_data_nodes(bp))` visits every node; the walk
// trusts the list as handed over (a loader that links a node to itself has no end).
#pragma once

#include <cstdint>

#include "kernel/boot/phys-read.h"
#include "kernel/include/boot-params.h"
#include "kernel/include/setup-data.h"

namespace zorva {

struct setup_node {
  uint64_t addr = 0;  // physical address of the node header; 0 past the last node
  uint32_t type = 0;
  uint32_t len = 0;

  uint64_t payload() const { return addr + sizeof(setup_data); }
};

inline setup_node setup_node_at(uint64_t addr) {
  if (!addr) return {};
  return {addr, phys_read<uint32_t>(addr + offsetof(setup_data, type)),
          phys_read<uint32_t>(addr + offsetof(setup_data, len))};
}

class setup_data_nodes {
 public:
  explicit setup_data_nodes(const boot_params *bp) : head_(bp->hdr.setup_data) {}

  class iterator {
   public:
    explicit iterator(uint64_t addr) : node_(setup_node_at(addr)) {}
    const setup_node &operator*() const { return node_; }
    iterator &operator++() {
      node_ = setup_node_at(phys_read<uint64_t>(node_.addr + offsetof(setup_data, next)));
      return *this;
    }
    bool operator!=(const iterator &o) const { return node_.addr != o.node_.addr; }

   private:
    setup_node node_;
  };

  iterator begin() const { return iterator(head_); }
  iterator end() const { return iterator(0); }

 private:
  uint64_t head_;
};

// The first node of this type; addr 0 when the list has none.
inline setup_node setup_data_find(const boot_params *bp, uint32_t type) {
  for (setup_node n : setup_data_nodes(bp))
    if (n.type == type) return n;
  return {};
}

}  // namespace zorva
