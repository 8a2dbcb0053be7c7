// What the setup asks the BIOS about memory, keyboard, SpeedStep and disks, and what it
// records of the answers.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "kernel/setup/bios-queries.h"
#include "kernel/setup/setup-state.h"
#include "tests/fakes/zorva/fake-bios.h"

namespace zorva::setup::test {
namespace {

// The signature that E820 callers pass in EDX and that the scripted BIOS returns in EAX; a
// different value in EAX marks the answer as not E820 data.
constexpr uint32_t kSmap = 0x534d4150;

class BiosQueriesTest : public FakeBiosTest {
 protected:
  // INT 15h E820 from a list of entries; after the last, the answer `end` (0: EBX = 0
  // with the last entry, 1: carry set with no signature, 2: another signature).
  void script_e820(std::vector<boot_e820_entry> entries, int end, int bad_signature_at = -1) {
    // EBX is the continuation value, used here directly as the index of the entry to hand out. The
    // entries are captured by value because the handler runs later, inside `memory_detect`, when
    // the parameter of `script_e820` no longer exists.
    bios.on(0x15, ax_is(0xe820), [this, entries, end, bad_signature_at](const BiosRegs &in, BiosRegs &out) {
      EXPECT_EQ(in.edx, kSmap);
      EXPECT_EQ(in.ecx, 20u);
      // `ds_pointer` resolves DI against DS, so the entry lands where the caller's ES:DI points
      // only if ES equals DS.
      EXPECT_EQ(in.es, bios.ds);
      const uint32_t i = in.ebx;
      if (static_cast<int>(i) == bad_signature_at) {
        // With carry clear the call looks successful, so the wrong signature is the one thing that
        // can make the walk reject this answer.
        clear_carry(out);
        out.eax = 0x12345678;
        return;
      }
      if (i >= entries.size()) {
        if (end == 1) out.eax = 0;  // carry stays set
        return;
      }
      clear_carry(out);
      out.eax = kSmap;
      std::memcpy(ds_pointer(in.di), &entries[i], sizeof(entries[i]));
      // With five entries and `end` 0 the calls return EBX 1, 2, 3, 4, 0. With three entries and
      // `end` 1 they return 1, 2, 3, and the fourth call, with EBX 3, runs past the list and
      // fails.
      out.ebx = (i + 1 == entries.size() && end == 0) ? 0 : i + 1;
    });
  }
  void script_e801(uint16_t ax, uint16_t bx, uint16_t cx, uint16_t dx, bool carry = false) {
    bios.on(0x15, ax_is(0xe801), [=](const BiosRegs &, BiosRegs &out) {
      if (!carry) clear_carry(out);
      out.ax = ax;
      out.bx = bx;
      out.cx = cx;
      out.dx = dx;
    });
  }
  void script_88(uint16_t kib) {
    bios.on(0x15, ah_is(0x88), [=](const BiosRegs &, BiosRegs &out) { out.ax = kib; });
  }
};

// Address, size and type all vary with the index, so a skipped or shifted entry shows up in the
// comparison. Entry 5, for example, is at 0x500000 with size 0x1005 and type 2.
std::vector<boot_e820_entry> ram_entries(size_t n) {
  std::vector<boot_e820_entry> v;
  for (size_t i = 0; i < n; ++i) v.push_back({0x100000 * i, 0x1000 + i, static_cast<uint32_t>(1 + i % 4)});
  return v;
}

TEST_F(BiosQueriesTest, E820Walks) {
  struct Case {
    const char *name;
    size_t entries;
    int end;
    int bad_at;
    uint8_t stored;
  } cases[] = {
      {"chain ends with EBX = 0", 5, 0, -1, 5},
      {"chain ends on carry, entries kept", 3, 1, -1, 3},
      {"another signature on the first call", 3, 0, 0, 0},
      {"another signature later discards all", 4, 0, 2, 0},
      {"a BIOS with more than 128 entries", 140, 0, -1, 128},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // `setup_boot_params` is shared by all the cases, so entries left from the last one would hide
    // a walk that stores too few.
    std::memset(&setup_boot_params, 0, sizeof(setup_boot_params));
    bios.rules.clear();
    bios.calls.clear();
    auto entries = ram_entries(c.entries);
    script_e820(entries, c.end, c.bad_at);
    // E801 fails and function 88h reports 0, which leaves E820 as the only source of memory data
    // in these cases.
    script_e801(0, 0, 0, 0, true);
    script_88(0);
    memory_detect();
    EXPECT_EQ(setup_boot_params.e820_entries, c.stored);
    // Only the stored entries are compared: the first 128 of 140 in the last case, and none where
    // a bad signature arrives after two good entries. The braces copy each field into a temporary,
    // since EXPECT_EQ takes references and a packed field cannot be bound to one.
    for (size_t i = 0; i < c.stored; ++i) {
      EXPECT_EQ(uint64_t{setup_boot_params.e820_table[i].addr}, uint64_t{entries[i].addr});
      EXPECT_EQ(uint64_t{setup_boot_params.e820_table[i].size}, uint64_t{entries[i].size});
      EXPECT_EQ(uint32_t{setup_boot_params.e820_table[i].type}, uint32_t{entries[i].type});
    }
  }
}

TEST_F(BiosQueriesTest, E801AndFunction88) {
  struct Case {
    uint16_t ax, bx, cx, dx;
    bool carry;
    uint32_t alt_mem_k;
  } cases[] = {
      {0x3c00, 0x100, 0, 0, false, 31744},      // 15 MiB plus 256 x 64 KiB
      {0, 0, 0x3c00, 0x100, false, 31744},      // the configured sizes in CX/DX win
      {0x1000, 0x9999, 0, 0, false, 0x1000},    // a hole below 16 MiB: the rest does not count
      {0x3c01, 0x100, 0, 0, false, 0},          // more than 15 MiB below 16 MiB: nonsense
      {0x3c00, 0x100, 0, 0, true, 0},           // not supported
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.ax);
    std::memset(&setup_boot_params, 0, sizeof(setup_boot_params));
    bios.rules.clear();
    // An empty list with `end` 1 makes the very first E820 call fail, because index 0 is already
    // past the end.
    script_e820({}, 1);
    script_e801(c.ax, c.bx, c.cx, c.dx, c.carry);
    script_88(0xfc00);
    memory_detect();
    EXPECT_EQ(setup_boot_params.alt_mem_k, c.alt_mem_k);
    // Function 88h's answer must be recorded in every row, whether E801 succeeded, failed or gave
    // nonsense.
    EXPECT_EQ(setup_boot_params.screen_info.ext_mem_k, 0xfc00);
  }
}

TEST_F(BiosQueriesTest, OnlyFunction88Answers) {
  script_e820({}, 1);
  // AH is set but carry is not cleared, so E801 counts as failed and `alt_mem_k` must stay 0.
  bios.on(0x15, ax_is(0xe801), [](const BiosRegs &, BiosRegs &out) { out.ah = 0x86; });
  script_88(0x3c00);
  memory_detect();
  EXPECT_EQ(setup_boot_params.e820_entries, 0);
  EXPECT_EQ(setup_boot_params.alt_mem_k, 0u);
  EXPECT_EQ(setup_boot_params.screen_info.ext_mem_k, 0x3c00);
}

TEST_F(BiosQueriesTest, KeyboardAndSpeedStep) {
  bios.on(0x16, ah_is(0x02), [](const BiosRegs &, BiosRegs &out) { out.al = 0x20; });
  bios.on(0x16, ax_is(0x0305), [](const BiosRegs &in, BiosRegs &) { EXPECT_EQ(in.bx, 0); });
  keyboard_init();
  EXPECT_EQ(setup_boot_params.kbd_status, 0x20);
  // The expectation on BX inside the handler is checked only if that call is made. Counting two
  // calls proves that both the status query and the 0305h call took place.
  ASSERT_EQ(bios.calls.size(), 2u);

  bios.on(0x15, ax_is(0xe980), [](const BiosRegs &in, BiosRegs &out) {
    EXPECT_EQ(in.edx, 0x47534943u);
    // The four registers carry different values, so two of them swapped on the way into `ist_info`
    // would be noticed.
    out.eax = 0x47534943;
    out.ebx = 0x82;
    out.ecx = 0x3;
    out.edx = 0x1;
  });
  ist_query();
  EXPECT_EQ(setup_boot_params.ist_info.signature, 0x47534943u);
  EXPECT_EQ(setup_boot_params.ist_info.command, 0x82u);
  EXPECT_EQ(setup_boot_params.ist_info.event, 0x3u);
  EXPECT_EQ(setup_boot_params.ist_info.perf_level, 0x1u);
}

// Disks for the EDD probe: drive number -> MBR (empty: the read fails), with or without
// the INT 13h extensions, and a sector size.
struct Disk {
  bool extensions;
  std::vector<uint8_t> mbr;
  // Reported only through function 48h, so it has no effect for a disk without extensions.
  uint16_t bytes_per_sector = 512;
};

std::vector<uint8_t> mbr_with(uint32_t signature, bool boot_flag) {
  // The filler is neither 0 nor a signature used by the tests, so a read from the wrong offset
  // gives 0xeeeeeeee instead of a plausible value. Without the boot flag only the last two bytes
  // change; the signature at 0x1b8 stays.
  std::vector<uint8_t> s(512, 0xee);
  std::memcpy(&s[0x1b8], &signature, 4);
  s[0x1fe] = boot_flag ? 0x55 : 0;
  s[0x1ff] = boot_flag ? 0xaa : 0;
  return s;
}

class EddTest : public BiosQueriesTest {
 protected:
  // The handlers reach this map through `this` and look drives up at call time, so a test can
  // change the disks after scripting them.
  std::map<uint8_t, Disk> disks;
  std::vector<uint32_t> read_buffers;  // linear address of every sector read

  void script_disks() {
    bios.on(0x13, ah_is(0x41), [this](const BiosRegs &in, BiosRegs &out) {
      EXPECT_EQ(in.bx, 0x55aa);
      auto it = disks.find(in.dl);
      // Returning without touching `out` leaves carry set, which is how an absent drive and one
      // without extensions both answer.
      if (it == disks.end() || !it->second.extensions) return;
      clear_carry(out);
      out.bx = 0xaa55;
      out.ah = 0x30;
      out.cx = 0x0007;
    });
    bios.on(0x13, ah_is(0x48), [this](const BiosRegs &in, BiosRegs &out) {
      auto *params = static_cast<edd_device_params *>(ds_pointer(in.si));
      // The caller has to fill in the size of its buffer before the call.
      EXPECT_EQ(params->length, 74);
      params->bytes_per_sector = disks.at(in.dl).bytes_per_sector;
      // The drive number is part of the sector count, which ties a record to its drive: 0x80
      // reports 0x100080.
      params->number_of_sectors = 0x100000 + in.dl;
      clear_carry(out);
    });
    bios.on(0x13, ah_is(0x08), [](const BiosRegs &in, BiosRegs &out) {
      EXPECT_EQ(in.es, 0);
      EXPECT_EQ(in.di, 0);
      clear_carry(out);
      // The cylinder is split: the top two bits of CL give 0x300 and CH adds 0x23, so the maximum
      // is 0x323. The low six bits of CL are the 63 sectors.
      out.ch = 0x23;
      out.cl = 0xff;  // cylinder bits 8-9 set, 63 sectors
      out.dh = 15;
    });
    // AX 0201h reads one sector, and CX 1 with DH 0 selects cylinder 0, head 0, sector 1, where
    // the MBR is.
    bios.on(0x13, ax_is(0x0201), [this](const BiosRegs &in, BiosRegs &out) {
      EXPECT_EQ(in.cx, 1);
      EXPECT_EQ(in.dh, 0);
      EXPECT_EQ(in.es, bios.ds);
      auto it = disks.find(in.dl);
      if (it == disks.end() || it->second.mbr.empty()) return;
      const uint32_t linear = (uint32_t{in.es} << 4) + in.bx;
      read_buffers.push_back(linear);
      bios.put(linear, it->second.mbr.data(), it->second.mbr.size());
      clear_carry(out);
    });
  }
  void probe(const std::string &cmdline) {
    load_header();
    // This copy replaces the whole `hdr`, so any change a test wants in it has to come afterwards
    // and before `edd_probe`.
    std::memcpy(&setup_boot_params.hdr, bios.at(bios.ds, 0x1f1), sizeof(setup_header));
    set_cmdline(cmdline);
    script_disks();
    edd_probe();
  }
};

TEST_F(EddTest, DrivesAndTheirMbrSignatures) {
  disks[0x80] = {true, mbr_with(0x11111111, true)};
  disks[0x81] = {false, mbr_with(0x22222222, false)};
  disks[0x82] = {true, mbr_with(0x33333333, true)};
  probe("console=ttyS0");
  EXPECT_EQ(bios.screen, "Probing EDD (edd=off to disable)... ok\r\n");
  ASSERT_EQ(setup_boot_params.eddbuf_entries, 2);
  const edd_info &a = setup_boot_params.eddbuf[0];
  EXPECT_EQ(a.device, 0x80);
  EXPECT_EQ(a.version, 0x30);
  EXPECT_EQ(a.interface_support, 7);
  EXPECT_EQ(a.legacy_max_cylinder, 0x323);
  EXPECT_EQ(a.legacy_max_head, 15);
  EXPECT_EQ(a.legacy_sectors_per_track, 63);
  EXPECT_EQ(uint64_t{a.params.number_of_sectors}, 0x100080u);
  // Drive 0x81 has no extensions and gets no record, so 0x82 moves up to index 1. The signatures
  // keep a place for 0x81, so the same index can mean different drives in the two arrays.
  EXPECT_EQ(setup_boot_params.eddbuf[1].device, 0x82);
  EXPECT_EQ(setup_boot_params.edd_mbr_sig_buf_entries, 3);
  EXPECT_EQ(setup_boot_params.edd_mbr_sig_buffer[0], 0x11111111u);
  EXPECT_EQ(setup_boot_params.edd_mbr_sig_buffer[1], 0x22222222u);  // read, but no boot flag
  EXPECT_EQ(setup_boot_params.edd_mbr_sig_buffer[2], 0x33333333u);
  EXPECT_EQ(setup_boot_params.edd_mbr_sig_buffer[3], 0u);
  // All 16 drives were asked, and the sector went behind the setup image.
  EXPECT_EQ(bios.calls_of(0x13, 0x41).size(), 16u);
  for (uint32_t linear : read_buffers) EXPECT_EQ(linear, (uint32_t{bios.ds} << 4) + kSetupEnd);
}

TEST_F(EddTest, AtMostSixRecords) {
  // Eight drives offer extensions but only 0x80 to 0x85 get records. The empty MBRs make every
  // sector read fail, so no signature is counted.
  for (uint8_t d = 0x80; d < 0x88; ++d) disks[d] = {true, {}};
  probe("quiet");
  EXPECT_EQ(bios.screen, "");
  EXPECT_EQ(setup_boot_params.eddbuf_entries, 6);
  EXPECT_EQ(setup_boot_params.eddbuf[5].device, 0x85);
  EXPECT_EQ(setup_boot_params.edd_mbr_sig_buf_entries, 0);
}

TEST_F(EddTest, OptionsSkipSignaturesOrEverything) {
  disks[0x80] = {true, mbr_with(0x44444444, true)};
  for (const char *skip : {"edd=skipmbr", "edd=skip"}) {
    SCOPED_TRACE(skip);
    std::memset(&setup_boot_params, 0, sizeof(setup_boot_params));
    bios.calls.clear();
    bios.rules.clear();
    probe(skip);
    EXPECT_EQ(setup_boot_params.eddbuf_entries, 1);
    EXPECT_EQ(setup_boot_params.edd_mbr_sig_buf_entries, 0);
    EXPECT_EQ(setup_boot_params.edd_mbr_sig_buffer[0], 0u);
    EXPECT_TRUE(bios.calls_of(0x13, 0x02).empty());
  }
  // The calls and the screen are emptied so that whatever appears in them comes from the `edd=off`
  // run. `probe` only registers handlers, so an empty call list means that no interrupt was
  // issued.
  bios.calls.clear();
  bios.screen.clear();
  probe("edd=off");
  EXPECT_TRUE(bios.calls.empty());
  EXPECT_EQ(bios.screen, "");
}

TEST_F(EddTest, SectorBufferMustFitTheLoadersHeap) {
  // The buffer is rounded up to the sector size as a linear address. With DS 0x1010 and 4096-byte
  // sectors it is at 0x16000, offset 0x5f00; rounding the offset instead would give 0x16100. With
  // DS 0x1000 a 512-byte sector at offset 0x5a00 ends at 0x5c00, past a heap end of 0x5b00.
  struct Case {
    const char *name;
    uint16_t ds;
    uint16_t bytes_per_sector;
    uint16_t heap_end_ptr;
    bool can_use_heap;
    uint32_t buffer;  // linear address, 0: nothing read
  } cases[] = {
      {"512-byte sectors", 0x1000, 512, 0x9000, true, 0x15a00},
      {"4 KiB sectors aligned on the linear address", 0x1010, 4096, 0x9000, true, 0x16000},
      {"no heap from the loader", 0x1000, 512, 0x9000, false, 0},
      {"a heap that ends before the sector does", 0x1000, 512, 0x5b00, true, 0},
      {"a sector size no disk has", 0x1000, 0x8000, 0xff00, true, 0},
      {"sector size 0 means 512", 0x1000, 0, 0x9000, true, 0x15a00},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::memset(&setup_boot_params, 0, sizeof(setup_boot_params));
    bios.rules.clear();
    read_buffers.clear();
    // DS must be set before `load_header` and the copy below, which finds the header through it.
    bios.ds = c.ds;
    disks.clear();
    disks[0x80] = {true, mbr_with(0x55555555, true), c.bytes_per_sector};
    load_header(c.heap_end_ptr);
    std::memcpy(&setup_boot_params.hdr, bios.at(bios.ds, 0x1f1), sizeof(setup_header));
    if (!c.can_use_heap) setup_boot_params.hdr.loadflags &= ~CAN_USE_HEAP;
    set_cmdline("quiet");
    script_disks();
    edd_probe();
    if (c.buffer) {
      ASSERT_EQ(read_buffers.size(), 1u);
      EXPECT_EQ(read_buffers[0], c.buffer);
      EXPECT_EQ(setup_boot_params.edd_mbr_sig_buffer[0], 0x55555555u);
    } else {
      // A buffer that does not fit must prevent the read itself, not just the use of its result,
      // since the BIOS would write outside the heap.
      EXPECT_TRUE(read_buffers.empty());
      EXPECT_EQ(setup_boot_params.edd_mbr_sig_buf_entries, 0);
    }
  }
}

}  // namespace
}  // namespace zorva::setup::test
