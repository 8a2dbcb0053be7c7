// The random-seed and TPM event-log tables: fresh bytes merged with an old table (which is
// wiped and freed, or left alone), the RandomSeed variable consumed, and the event log's
// size from crypto-agile and TCG 1.2 logs, malformed ones included.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "efi/cc-measurement.h"
#include "efi/tcg2.h"
#include "kernel/efi-stub/event-log.h"
#include "kernel/efi-stub/random-seed.h"
#include "tests/fakes/zorva/firmware-test.h"

namespace {

using Bytes = std::vector<uint8_t>;
using namespace zorva;

// Lets a test refuse the deletion of a variable while ordinary writes still reach the fake's
// variable store.
struct SeedFirmware : fake::FakeFirmware {
  EFI_STATUS SetVariable(const CHAR16 *name, const EFI_GUID *vendor, UINT32 attributes, UINTN size,
                         const void *data) override {
    // In UEFI, SetVariable with a size of 0 deletes the variable, so the test on size singles out
    // deletions. With delete_status left at EFI_SUCCESS the override changes nothing.
    if (delete_status != EFI_SUCCESS && size == 0) return delete_status;
    return FakeFirmware::SetVariable(name, vendor, attributes, size, data);
  }
  EFI_STATUS delete_status = EFI_SUCCESS;
};

class SeedTable : public fake::ZorvaFirmwareTest<SeedFirmware> {
 protected:
  // Each table is taken out of the configuration table list before its block is freed, so the list
  // never points at freed memory. The blocks in kept are no longer reachable through that list, so
  // they are freed from the vector.
  void TearDown() override {
    for (const EFI_GUID &g : {RANDOM_SEED_TABLE_GUID, TPM_EVENT_LOG_TABLE_GUID})
      if (void *t = fw.find_configuration_table(g)) {
        fw.set_configuration_table(g, nullptr);
        fw.FreePool(t);
      }
    for (void *p : kept) fw.FreePool(p);
    fake::ZorvaFirmwareTest<SeedFirmware>::TearDown();
  }
  // Installs a seed table as a boot loader would leave it: a 32-bit size, then n bytes, in one
  // pool block of 4 + n bytes. With n = 0 the block is just the size field. The pattern 0xc0 ^ i
  // starts c0, c1, c2, unlike the RNG's a7, c6, e5, so a merged table shows which source each part
  // came from.
  zorva_efi_random_seed *old_table(uint32_t n) {
    void *p = nullptr;
    EXPECT_EQ(fw.AllocatePool(EfiACPIReclaimMemory, 4 + n, &p), EFI_SUCCESS);
    auto *t = static_cast<zorva_efi_random_seed *>(p);
    t->size = n;
    for (uint32_t i = 0; i < n; i++) t->bits[i] = uint8_t(0xc0 ^ i);
    fw.set_configuration_table(RANDOM_SEED_TABLE_GUID, t);
    return t;
  }
  // Copies out as many bytes as the table's own size field claims, not as many as the block holds.
  // The result is empty both for a missing table and for one of size 0, so a test that must tell
  // them apart looks the table up itself.
  Bytes table() const {
    auto *t = static_cast<const zorva_efi_random_seed *>(fw.find_configuration_table(RANDOM_SEED_TABLE_GUID));
    return t ? Bytes(t->bits, t->bits + t->size) : Bytes();
  }
  static Bytes rng_bytes() {
    Bytes b(32);
    // The sum is cut to a byte: 0xa7, 0xc6, 0xe5, then 0x104 becomes 0x04.
    for (size_t i = 0; i < 32; i++) b[i] = uint8_t(0xa7 + 31 * i);  // the fake's pattern
    return b;
  }
  std::vector<void *> kept;  // blocks the code must leave alone, freed at the end
};

TEST_F(SeedTable, FreshBytesThenTheOldTableWhichIsWipedAndFreed) {
  fw.install_rng();
  zorva_efi_random_seed *old = old_table(32);
  // The copy must be made before the install call, because a merged table's block is freed by it
  // and can't be read afterwards.
  const Bytes old_bits(old->bits, old->bits + 32);
  ASSERT_EQ(stub_random_seed_install(), EFI_SUCCESS);

  // The order matters as well as the content: 32 fresh bytes come first and the 32 old ones behind
  // them, 64 in total.
  Bytes want = rng_bytes();
  want.insert(want.end(), old_bits.begin(), old_bits.end());
  EXPECT_EQ(table(), want);
  // pool_size gives SIZE_MAX for an address that is not a live pool block, so this shows that the
  // old table was freed.
  EXPECT_EQ(fw.pool_size(old), SIZE_MAX);
  // The fake offers only the default algorithm: the raw one is refused first.
  EXPECT_EQ(fw.rng_calls, 2u);
  EXPECT_EQ(fw.console_text(), u"");
}

// Covers an old table of 600 bytes and one of 0 bytes. In both cases the new table holds the RNG's
// 32 bytes alone, and the old block stays allocated and unchanged.
TEST_F(SeedTable, OldTablesNotMergedAreLeftAsTheyWere) {
  for (uint32_t size : {600u, 0u}) {
    SCOPED_TRACE(size);
    fw.install_rng();
    zorva_efi_random_seed *old = old_table(size);
    // The snapshot takes in the 4-byte size field as well as the seed bytes, so a cleared size
    // would be noticed too. For size 0 it is those 4 bytes alone.
    const Bytes before(reinterpret_cast<uint8_t *>(old), reinterpret_cast<uint8_t *>(old) + 4 + size);
    ASSERT_EQ(stub_random_seed_install(), EFI_SUCCESS);
    EXPECT_EQ(table(), rng_bytes());
    // This has to be an ASSERT: the next check reads the old block, which is valid only while the
    // block is still allocated.
    ASSERT_NE(fw.pool_size(old), SIZE_MAX);
    EXPECT_EQ(Bytes(reinterpret_cast<uint8_t *>(old), reinterpret_cast<uint8_t *>(old) + 4 + size), before);
    // The new table has taken the old one's place under the GUID, so TearDown could not find this
    // block by lookup. Handing it to kept gets it freed.
    kept.push_back(old);
    // The stub's table is removed before the next pass, since old_table() would otherwise replace
    // the entry and leave this block without an owner.
    void *t = fw.find_configuration_table(RANDOM_SEED_TABLE_GUID);
    fw.set_configuration_table(RANDOM_SEED_TABLE_GUID, nullptr);
    fw.FreePool(t);
  }
}

// Without an RNG the variable is the single source, so its 16 bytes become the whole table. It
// must also be gone afterwards, or the next boot would start from the same seed.
TEST_F(SeedTable, RandomSeedVariableIsConsumed) {
  const Bytes variable(16, 0x5e);
  fw.put_variable(RANDOM_SEED_TABLE_GUID, u"RandomSeed", 7, variable);
  ASSERT_EQ(stub_random_seed_install(), EFI_SUCCESS);  // no RNG protocol
  EXPECT_EQ(table(), variable);
  EXPECT_EQ(fw.find_variable(RANDOM_SEED_TABLE_GUID, u"RandomSeed"), nullptr);
}

// A variable that survives could supply the same bytes again at the next boot, so it must not
// count as seed. The install still succeeds on the RNG's bytes alone.
TEST_F(SeedTable, VariableThatCannotBeDeletedIsNotUsedAndWiped) {
  fw.install_rng();
  fw.put_variable(RANDOM_SEED_TABLE_GUID, u"RandomSeed", 7, Bytes(16, 0x5e));
  fw.delete_status = EFI_WRITE_PROTECTED;
  ASSERT_EQ(stub_random_seed_install(), EFI_SUCCESS);
  EXPECT_EQ(table(), rng_bytes());
  // The block has room for the variable's bytes behind the RNG's: they are zero.
  auto *t = static_cast<const uint8_t *>(fw.find_configuration_table(RANDOM_SEED_TABLE_GUID));
  // The block is 4 bytes of size field, 32 from the RNG and 16 of room for the variable, 52 in
  // all, while the table's size field says 32.
  ASSERT_EQ(fw.pool_size(t), 4u + 32 + 16);
  // Offsets 36 to 51 are the variable's room. They lie beyond the size the table states, so
  // table() does not show them and the raw block has to be read.
  EXPECT_TRUE(std::all_of(t + 36, t + 52, [](uint8_t b) { return b == 0; }));
}

// Runs the two failure paths in turn on one firmware: first no source and no old table, then a
// failing RNG with an old table in place. The install reports an error both times, but just the
// second prints warnings.
TEST_F(SeedTable, WithoutFreshBytes) {
  // Nothing to draw from: nothing happens, nothing is printed.
  EXPECT_NE(stub_random_seed_install(), EFI_SUCCESS);
  EXPECT_EQ(fw.find_configuration_table(RANDOM_SEED_TABLE_GUID), nullptr);
  EXPECT_EQ(fw.console_text(), u"");

  // An RNG that fails keeps the boot loader's table.
  fw.install_rng();
  fw.rng_status = EFI_DEVICE_ERROR;
  zorva_efi_random_seed *old = old_table(32);
  // Counted after old_table(), so the old block is included. An equal count later means that the
  // failed attempt gave back what it allocated; the lookup and size checks show the old table
  // itself is still in use.
  const size_t live = fw.live_pool_count();
  EXPECT_NE(stub_random_seed_install(), EFI_SUCCESS);
  EXPECT_EQ(fw.find_configuration_table(RANDOM_SEED_TABLE_GUID), old);
  EXPECT_EQ(old->size, 32u);
  EXPECT_EQ(fw.live_pool_count(), live);
  EXPECT_EQ(fw.console_text(), u"EFI stub: WARNING: Failed to obtain seed from EFI_RNG_PROTOCOL or EFI variable\r\n"
                               u"EFI stub: WARNING: Retaining bootloader-supplied seed only");
}

// ---- The event log.

struct Digest {
  // The algorithm id as stored in the log, and the digest's length in bytes.
  uint16_t id;
  uint16_t size;
};
// The sizes matter because a crypto-agile event stores each digest as an id and raw bytes without
// a length. A reader can step over a digest only with the size that the log's header lists for its
// id.
constexpr Digest SHA1{0x0004, 20}, SHA256{0x000b, 32};

// Appends the value low byte first, the byte order of the log's fields: 13 becomes 0d 00 00 00.
void put32(Bytes &b, uint32_t v) {
  for (int i = 0; i < 4; i++) b.push_back(uint8_t(v >> (8 * i)));
}
void put16(Bytes &b, uint16_t v) { b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8)}); }

// The log's header event listing these algorithms (n_listed overrides the count).
Bytes log_header_event(std::initializer_list<Digest> algorithms, std::optional<uint32_t> n_listed = {}) {
  // The event data is built first, because its length has to be written ahead of it. The fixed
  // part is 16 + 4 + 4 + 4 = 28 bytes, each algorithm adds 4 and the vendor size byte 1, so SHA1
  // and SHA256 give 37 bytes.
  Bytes data = {'S', 'p', 'e', 'c', ' ', 'I', 'D', ' ', 'E', 'v', 'e', 'n', 't', '0', '3', 0};
  put32(data, 0);                       // platform class
  data.insert(data.end(), {0, 2, 0, 2});  // version 2.0, errata 0, UINTN size 2 (64-bit)
  // With n_listed the count can promise more pairs than follow, for example 1000 with a single
  // pair stored. The pairs written below still come from the real list.
  put32(data, n_listed.value_or(uint32_t(algorithms.size())));
  for (const Digest &d : algorithms) {
    put16(data, d.id);
    put16(data, d.size);
  }
  data.push_back(0);  // no vendor data
  Bytes e;
  // Even in a crypto-agile log the first event has the TCG 1.2 layout: PCR, type, a 20-byte digest
  // and the data size. That puts the size field at offset 28 and the data at offset 32.
  put32(e, 0);
  put32(e, EV_NO_ACTION);
  e.resize(e.size() + 20, 0);
  put32(e, uint32_t(data.size()));
  e.insert(e.end(), data.begin(), data.end());
  return e;
}

// Builds an event of 12 bytes, then 2 + size bytes per digest, a 4-byte data size and the data.
// With SHA1, SHA256 and 7 data bytes that is 12 + 22 + 34 + 4 + 7 = 79 bytes.
Bytes agile_event(uint32_t pcr, uint32_t type, std::initializer_list<Digest> digests, size_t data_size) {
  Bytes e;
  put32(e, pcr);
  put32(e, type);
  put32(e, uint32_t(digests.size()));
  for (const Digest &d : digests) {
    put16(e, d.id);
    // The digest is filler made of the id's low byte; its length is what counts for sizing the
    // event, not its value.
    e.resize(e.size() + d.size, uint8_t(d.id));
  }
  put32(e, uint32_t(data_size));
  e.resize(e.size() + data_size, 0xee);
  return e;
}

// The TCG 1.2 layout has one 20-byte digest and no digest count, so an event is 32 bytes plus its
// data and can be sized without a header event.
Bytes tcg12_event(uint32_t pcr, size_t data_size) {
  Bytes e;
  put32(e, pcr);
  put32(e, 13);
  e.resize(e.size() + 20, 0x12);
  put32(e, uint32_t(data_size));
  e.resize(e.size() + data_size, 0xee);
  return e;
}

// A log protocol (TCG2 or CC) answering GetEventLog from one buffer per format.
struct LogFirmware : fake::FakeFirmware {
  // The protocol functions are static and get just the protocol pointer, so they find the logs
  // through this. It names the instance constructed last; two live at once would share the newer
  // one's logs.
  static inline LogFirmware *self = nullptr;
  EFI_TCG2_PROTOCOL tcg2{};
  EFI_CC_MEASUREMENT_PROTOCOL cc{};
  // The stub is handed the address of a vector's data, so changing a vector after the call would
  // leave that address stale. Index 0 stays empty, which lets the format number serve as the
  // index.
  Bytes logs[3];                 // by format (1: TCG 1.2, 2: crypto-agile); must not move once set
  size_t last[3] = {};           // offset of the last event; SIZE_MAX: none (0 address)
  bool broken_last = false;      // report a last event before the first
  LogFirmware() { self = this; }

  static EFI_STATUS answer(uint32_t format, EFI_PHYSICAL_ADDRESS *location, EFI_PHYSICAL_ADDRESS *last) {
    // The first test keeps the index inside logs. An empty log counts as a format the firmware
    // does not offer, and the locations are left unwritten on this path.
    if (format > 2 || self->logs[format].empty()) return EFI_INVALID_PARAMETER;
    *location = reinterpret_cast<uintptr_t>(self->logs[format].data());
    *last = self->last[format] == SIZE_MAX ? 0 : *location + self->last[format];
    // Applied last, so it overrides the last offset whatever that holds. The result is an address
    // 64 bytes below the start of the log.
    if (self->broken_last) *last = *location - 64;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI tcg2_log(EFI_TCG2_PROTOCOL *, UINT32 format, EFI_PHYSICAL_ADDRESS *location,
                                    EFI_PHYSICAL_ADDRESS *last, BOOLEAN *truncated) {
    *truncated = 0;
    return answer(format, location, last);
  }
  static EFI_STATUS EFIAPI cc_log(EFI_CC_MEASUREMENT_PROTOCOL *, UINT32 format, EFI_PHYSICAL_ADDRESS *location,
                                  EFI_PHYSICAL_ADDRESS *last, BOOLEAN *truncated) {
    *truncated = 0;
    return answer(format, location, last);
  }
};

class EventLog : public fake::ZorvaFirmwareTest<LogFirmware> {
 protected:
  // Only the function pointers are set here. Neither protocol is installed, so a test chooses
  // which one the stub can find, or none.
  void SetUp() override {
    ZorvaFirmwareTest::SetUp();
    fw.tcg2.GetEventLog = &LogFirmware::tcg2_log;
    fw.cc.GetEventLog = &LogFirmware::cc_log;
  }
  void TearDown() override {
    drop_table();
    ZorvaFirmwareTest::TearDown();
  }
  const zorva_efi_tpm_eventlog *table() const {
    return static_cast<const zorva_efi_tpm_eventlog *>(fw.find_configuration_table(TPM_EVENT_LOG_TABLE_GUID));
  }
  // Unhooks the table before freeing it. Without a table it does nothing, so TearDown can call it
  // after tests that installed none.
  void drop_table() {
    if (void *t = fw.find_configuration_table(TPM_EVENT_LOG_TABLE_GUID)) {
      fw.set_configuration_table(TPM_EVENT_LOG_TABLE_GUID, nullptr);
      fw.FreePool(t);
    }
  }
  // The old result has to go first: if the stub then installs nothing, table() returns null
  // instead of a leftover from the previous pass.
  void reinstall() {
    drop_table();
    stub_event_log_install();
  }
};

// The protocol reports where the last event starts, not where it ends, so the stub must size that
// event to know how much to copy. One four-event log is replayed with each event in turn named as
// the last.
TEST_F(EventLog, CryptoAgileLogEndsAfterItsLastEvent) {
  Bytes log = log_header_event({SHA1, SHA256});
  // The header takes 69 bytes and the events 72, 79, 86 and 93, so starts holds 69, 141, 220, 306
  // and ends holds 141, 220, 306, 399.
  std::vector<size_t> starts, ends;
  for (uint32_t i = 0; i < 4; i++) {
    starts.push_back(log.size());
    const Bytes e = agile_event(9, 13, {SHA1, SHA256}, 7 * i);
    log.insert(log.end(), e.begin(), e.end());
    ends.push_back(log.size());
  }
  fw.logs[2] = log;
  fw.install(&fw.tcg2);
  for (size_t i = 0; i < starts.size(); i++) {
    SCOPED_TRACE(i);
    // For i = 1 the last event starts at 141 and the table must hold 220 bytes, though the buffer
    // goes on to 399.
    fw.last[2] = starts[i];
    reinstall();
    ASSERT_NE(table(), nullptr);
    EXPECT_EQ(table()->version, 2);
    EXPECT_EQ(table()->size, ends[i]);
    EXPECT_EQ(table()->final_events_preboot_size, 0u);
    // The block is exactly the log plus 12 bytes for the table's own fields, for example 153 for
    // the first pass.
    EXPECT_EQ(fw.pool_size(table()), ends[i] + 12);
    EXPECT_EQ(Bytes(table()->log, table()->log + ends[i]), Bytes(log.begin(), log.begin() + ends[i]));
  }
  // SIZE_MAX makes the fake report address 0 as the last event. The buffer still holds events, but
  // a table of size 0 is expected, not a missing table.
  fw.last[2] = SIZE_MAX;  // no last entry: an empty log
  reinstall();
  ASSERT_NE(table(), nullptr);
  EXPECT_EQ(table()->size, 0u);
}

// If the last event's size cannot be worked out, the table ends where that event starts. The
// events before it are kept and the install does not fail.
TEST_F(EventLog, LastEventThatCannotBeSizedIsLeftOut) {
  struct Case {
    const char *name;
    Bytes header;
    Bytes last;
  };
  const Case cases[] = {
      {"algorithm the header does not list", log_header_event({SHA256}), agile_event(9, 13, {SHA1}, 4)},
      {"digest count other than the header's", log_header_event({SHA1, SHA256}), agile_event(9, 13, {SHA256}, 4)},
      {"header listing more algorithms than it holds", log_header_event({SHA256}, 1000), agile_event(9, 13, {SHA256}, 4)},
      {"header with no algorithms", log_header_event({}), agile_event(9, 13, {}, 4)},
      {"empty event of type 0", log_header_event({SHA256}), agile_event(0, 0, {SHA256}, 0)},
  };
  fw.install(&fw.tcg2);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    fw.logs[2] = c.header;
    const Bytes good = agile_event(9, 13, {SHA256}, 3);
    fw.logs[2].insert(fw.logs[2].end(), good.begin(), good.end());
    // Taken between the two appends, so it is the offset where the odd event begins. With a header
    // listing SHA256 alone it is 65 + 53 = 118, which is also the table size expected.
    fw.last[2] = fw.logs[2].size();
    fw.logs[2].insert(fw.logs[2].end(), c.last.begin(), c.last.end());
    reinstall();
    ASSERT_NE(table(), nullptr);
    EXPECT_EQ(table()->size, fw.last[2]);
  }
}

TEST(CryptoAgileEventSize, HeaderTruncatedAtEveryLengthIsReadOnlyWithinItself) {
  // The header's event-size field cut to every length, the header in a buffer of exactly
  // that size: the list of algorithms counts only when it fits, and nothing is read beyond.
  const Bytes full = log_header_event({SHA1, SHA256});
  const Bytes event = agile_event(9, 13, {SHA1, SHA256}, 5);
  // The data part is 69 - 32 = 37 bytes. The list is complete after 28 fixed bytes and two 4-byte
  // pairs, at 36; the vendor size byte behind it is not needed. So lengths 0 to 35 must give 0,
  // and 36 and 37 the event's size.
  const size_t data = full.size() - 32, needed = 28 + 2 * 4;
  for (size_t k = 0; k <= data; k++) {
    SCOPED_TRACE(k);
    // A separate allocation of exactly this length lets a memory checker catch even a one-byte
    // read past the header.
    std::unique_ptr<uint8_t[]> header(new uint8_t[32 + k]);
    std::memcpy(header.get(), full.data(), 32 + k);
    const uint32_t size = uint32_t(k);
    // Offset 28 holds the event's data size. It is patched to k so that the header's own claim
    // agrees with the buffer it sits in.
    std::memcpy(header.get() + 28, &size, 4);
    EXPECT_EQ(stub_crypto_agile_event_size(event.data(), header.get()), k >= needed ? event.size() : 0u);
  }
}

// With the last event 64 bytes below the start, the log's length would come out negative. No table
// at all is expected here, unlike the empty table for a last address of 0.
TEST_F(EventLog, LastEventBeforeTheFirstIsRefused) {
  fw.logs[2] = log_header_event({SHA256});
  fw.broken_last = true;
  fw.install(&fw.tcg2);
  stub_event_log_install();
  EXPECT_EQ(table(), nullptr);
}

// logs[2] stays empty, so the fake refuses the crypto-agile format and the stub has to ask for
// format 1.
TEST_F(EventLog, Tcg12LogWhenNoCryptoAgileOneIsGiven) {
  Bytes log;
  for (size_t n : {10, 0, 25}) {
    const Bytes e = tcg12_event(0, n);
    log.insert(log.end(), e.begin(), e.end());
  }
  fw.logs[1] = log;
  // The third event's offset: 42 bytes for the first event and 32 for the second, which has no
  // data. Adding the third's own 57 gives 131, the whole log.
  fw.last[1] = 32 + 10 + 32;
  fw.install(&fw.tcg2);
  stub_event_log_install();
  ASSERT_NE(table(), nullptr);
  EXPECT_EQ(table()->version, 1);
  EXPECT_EQ(table()->size, log.size());
  EXPECT_EQ(table()->final_events_preboot_size, 0u);
}

// Checks how many bytes of the final-events table are counted as already present in the log. The
// three events are stored in every case; the count in front of them and the third event's zero
// size decide how far the walk gets.
TEST_F(EventLog, FinalEventsAlreadyInTheLog) {
  struct Case {
    const char *name;
    bool cc;
    // Stored as 64 bits. The value 0xffffffff is -1 when taken as a signed 32-bit number, and it
    // must count no events rather than walk past the buffer.
    uint64_t nr_events;
    size_t want_events;  // of the three final events, how many count
  };
  const Case cases[] = {
      {"TCG2", false, 2, 2},
      {"confidential computing only", true, 3, 2},  // the third has size 0: the walk stops
      {"negative count", false, 0xffffffffu, 0},
      {"none", false, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    LogFirmware &f = fw;
    // A 16-byte head with the event count at offset 8; the events follow directly.
    Bytes final_table(16, 0);
    std::memcpy(final_table.data() + 8, &c.nr_events, 8);
    size_t want = 0;
    for (size_t i = 0; i < 3; i++) {
      // The first two events take 55 and 56 bytes, so the expected total is 111 when both count.
      // The third occupies 50 bytes in the buffer, but an event of type 0 without data is sized as
      // 0.
      const Bytes e = i < 2 ? agile_event(9, 13, {SHA256}, 5 + i) : agile_event(0, 0, {SHA256}, 0);
      final_table.insert(final_table.end(), e.begin(), e.end());
      if (i < c.want_events) want += e.size();
    }
    // The final events can be sized only with the algorithm list in the main log's header, so that
    // header must exist even though the log counts as empty.
    f.logs[2] = log_header_event({SHA256});
    f.last[2] = SIZE_MAX;
    const EFI_GUID &guid = c.cc ? EFI_CC_FINAL_EVENTS_TABLE::guid : EFI_TCG2_FINAL_EVENTS_TABLE::guid;
    // The address is registered after the last insert, since a growing vector may move its
    // storage.
    f.set_configuration_table(guid, final_table.data());
    EFI_HANDLE h = c.cc ? f.install(&f.cc) : f.install(&f.tcg2);
    reinstall();
    ASSERT_NE(table(), nullptr);
    EXPECT_EQ(table()->version, 2);
    EXPECT_EQ(table()->final_events_preboot_size, want);
    // final_table is a local of this pass, so its address must leave the configuration table
    // before the vector is destroyed.
    f.set_configuration_table(guid, nullptr);
    // Without this the TCG2 protocol of the first case would still be found in the second, which
    // is meant to offer the CC protocol alone.
    EXPECT_EQ(f.UninstallProtocolInterface(h, c.cc ? &EFI_CC_MEASUREMENT_PROTOCOL::guid : &EFI_TCG2_PROTOCOL::guid,
                                           c.cc ? static_cast<void *>(&f.cc) : static_cast<void *>(&f.tcg2)),
              EFI_SUCCESS);
  }
}

TEST_F(EventLog, NoProtocolOrNoLogInstallsNothing) {
  stub_event_log_install();
  EXPECT_EQ(table(), nullptr);
  // The protocol can now be found, but both logs are empty, so each request gets
  // EFI_INVALID_PARAMETER. That must end like having no protocol at all.
  fw.install(&fw.tcg2);  // answers neither format
  stub_event_log_install();
  EXPECT_EQ(table(), nullptr);
}

}  // namespace
