// The fake machine with a fake TDX module behind TDCALL, fake physical memory (windows;
// any other address is a host pointer), a COM1 that catches the fatal messages, and the
// acceptance globals reset around each test.
#pragma once

#include <string>

#include "kaslr-fixture.h"
#include "kernel/boot/accept-memory.h"
#include "tests/fakes/zorva/fake-machine.h"
#include "tests/fakes/zorva/fake-tdx-module.h"

namespace zorva::test {

class TdxTest : public FakeMachineTest {
 protected:
  FakeTdxModule module;
  FakePhysMemory mem;

  void SetUp() override {
    FakeMachineTest::SetUp();
    module.install();
    FakePhysMemory::current = &mem;
    cpu_hooks.phys_to_ptr = [](uint64_t phys) { return FakePhysMemory::current->translate(phys); };
    machine.uarts[0x3f8];
    early_serial_base = 0x3f8;
    unaccepted_table = nullptr;
    accept_platform_known = accept_platform_tdx = false;
  }

  void TearDown() override {
    unaccepted_table = nullptr;
    accept_platform_known = accept_platform_tdx = false;
    FakeTdxModule::current = nullptr;
    FakePhysMemory::current = nullptr;
    FakeMachineTest::TearDown();
  }

  std::string console() const { return machine.uarts.at(0x3f8).sent; }

  // CPUID leaf 0x21 of a trust domain, or with another text, of something else.
  void announce(const char (&text)[13] = "IntelTDX    ") { machine.cpuid[0x21] = FakeTdxModule::leaf_0x21(text); }
};

}  // namespace zorva::test
