// The fake machine of the boot-library tests plus what KASLR and the ACPI lookups read:
// a fake physical memory of fixture windows, scripted RDRAND and TSC, the early serial
// port as a capture of warnings, and the boot heap.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "kernel/boot/boot-cmdline.h"
#include "kernel/boot/boot-heap.h"
#include "kernel/boot/cpu-seam-entropy.h"
#include "kernel/boot/kaslr.h"
#include "kernel/boot/paging-state.h"
#include "kernel/boot/soft-reserve.h"
#include "kernel/boot/srat.h"
#include "kernel/include/setup-data.h"
#include "tests/fakes/zorva/fake-machine.h"

namespace zorva::test {

// Physical memory made of windows at fixed addresses. An address inside no window is taken
// as a host pointer (command lines and the boot_params page live in host memory).
struct FakePhysMemory {
  std::map<uint64_t, std::vector<uint8_t>> windows;

  static FakePhysMemory *current;

  uint8_t *map(uint64_t phys, size_t len) {
    auto &w = windows[phys];
    w.assign(len, 0);
    return w.data();
  }

  volatile uint8_t *translate(uint64_t phys) {
    auto it = windows.upper_bound(phys);
    if (it != windows.begin()) {
      --it;
      if (phys - it->first < it->second.size()) return it->second.data() + (phys - it->first);
    }
    return reinterpret_cast<volatile uint8_t *>(static_cast<uintptr_t>(phys));
  }

  void put(uint64_t phys, const void *data, size_t len) {
    auto *p = const_cast<uint8_t *>(reinterpret_cast<volatile const uint8_t *>(translate(phys)));
    std::memcpy(p, data, len);
  }
  template <class T>
  void put(uint64_t phys, T value) {
    put(phys, &value, sizeof value);
  }
};

inline FakePhysMemory *FakePhysMemory::current = nullptr;

// RDRAND and TSC answers.
struct FakeEntropy {
  int rdrand_fail_first = 0;  // attempts that fail before one succeeds; -1: every one fails
  uint64_t rdrand_value = 0;
  uint64_t tsc = 0;
  int rdrand_calls = 0;

  static FakeEntropy *current;
};

inline FakeEntropy *FakeEntropy::current = nullptr;

constexpr uint32_t kLeaf1EcxRdrand = 1u << 30;
constexpr uint32_t kLeaf1EdxTsc = 1u << 4;

class KaslrTest : public FakeMachineTest {
 protected:
  FakePhysMemory mem;
  FakeEntropy entropy;

  void SetUp() override {
    FakeMachineTest::SetUp();
    FakePhysMemory::current = &mem;
    cpu_hooks.phys_to_ptr = [](uint64_t phys) { return FakePhysMemory::current->translate(phys); };
    FakeEntropy::current = &entropy;
    entropy_hooks.rdrand = [](uint64_t *v) {
      FakeEntropy &e = *FakeEntropy::current;
      int call = e.rdrand_calls++;
      if (e.rdrand_fail_first < 0 || call < e.rdrand_fail_first) return false;
      *v = e.rdrand_value;
      return true;
    };
    entropy_hooks.rdtsc = [] { return FakeEntropy::current->tsc; };
    machine.uarts[0x3f8];
    early_serial_base = 0x3f8;
    boot_heap = {};
    boot_heap_setup();
    kaslr = {};
    paging_la57 = 0;
    nosoftreserve = false;
    // The BIOS data area: no extended BIOS data area unless a test adds one.
    mem.map(0x400, 0x100);
  }

  void TearDown() override {
    entropy_hooks = {};
    FakePhysMemory::current = nullptr;
    FakeEntropy::current = nullptr;
    boot_heap = {};
    paging_la57 = 0;
    nosoftreserve = false;
    FakeMachineTest::TearDown();
  }

  // Processor features for the mixer: RDRAND and the time-stamp counter.
  void set_cpu(bool rdrand, bool tsc) {
    machine.cpuid[0] = {1, 0, 0, 0};
    machine.cpuid[1] = {0, 0, rdrand ? kLeaf1EcxRdrand : 0, tsc ? kLeaf1EdxTsc : 0};
    cpu_features = {};
  }

  std::string console() const { return machine.uarts.at(0x3f8).sent; }

  void add_e820(uint64_t addr, uint64_t size, uint32_t type = E820_TYPE_RAM) {
    bp.e820_table[bp.e820_entries++] = {addr, size, type};
  }

  // A setup_data node at phys with len payload bytes, linked at the head of the chain.
  uint8_t *add_setup_data(uint64_t phys, uint32_t type, uint32_t len) {
    uint8_t *node = mem.map(phys, sizeof(setup_data) + len);
    setup_data hdr{bp.hdr.setup_data, type, len};
    std::memcpy(node, &hdr, sizeof hdr);
    bp.hdr.setup_data = phys;
    return node + sizeof(setup_data);
  }
};

}  // namespace zorva::test
