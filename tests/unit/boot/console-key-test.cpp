// The timed key wait: which key events are waited on, what a key on another keyboard does,
// and the watchdog around the wait.
#include "boot/console-key.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/fakes/stub/firmware-test.h"

namespace {

// Events are the addresses of these ints; WaitForEvent answers the one a test chose.
class KeyFirmware : public fake::FakeFirmware {
 public:
  EFI_STATUS CreateEvent(UINT32 type, EFI_TPL, EFI_EVENT_NOTIFY, void *, EFI_EVENT *event) override {
    EXPECT_EQ(type, EVT_TIMER);
    *event = ev(&timer);
    return EFI_SUCCESS;
  }
  EFI_STATUS SetTimer(EFI_EVENT, EFI_TIMER_DELAY type, UINT64 t) override {
    EXPECT_EQ(type, TimerRelative);
    trigger = t;
    return EFI_SUCCESS;
  }
  EFI_STATUS WaitForEvent(UINTN n, EFI_EVENT *events, UINTN *index) override {
    waited.assign(events, events + n);
    for (UINTN i = 0; i < n; i++)
      if (events[i] == signalled) *index = i;
    return EFI_SUCCESS;
  }
  EFI_STATUS CheckEvent(EFI_EVENT e) override {
    if (e == ev(&broken_key)) return EFI_INVALID_PARAMETER;
    return e == signalled ? EFI_SUCCESS : EFI_NOT_READY;
  }
  EFI_STATUS CloseEvent(EFI_EVENT e) override {
    EXPECT_EQ(e, ev(&timer));
    closed++;
    return EFI_SUCCESS;
  }
  EFI_STATUS SetWatchdogTimer(UINTN timeout, UINT64 code, UINTN, CHAR16 *) override {
    watchdog.emplace_back(timeout, code);
    return EFI_SUCCESS;
  }

  // The instance LocateProtocol finds (any keyboard); none when null.
  EFI_STATUS LocateProtocol(const EFI_GUID *protocol, void *, void **interface) override {
    if (*protocol != EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL::guid || !any_keyboard) return EFI_NOT_FOUND;
    *interface = any_keyboard;
    return EFI_SUCCESS;
  }

  static EFI_EVENT ev(int *p) { return reinterpret_cast<EFI_EVENT>(p); }
  EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *any_keyboard = nullptr;
  int timer = 0, con_in_key = 0, other_key = 0, broken_key = 0;
  EFI_EVENT signalled = nullptr;
  UINT64 trigger = 0;
  unsigned closed = 0;
  std::vector<EFI_EVENT> waited;
  std::vector<std::pair<UINTN, UINT64>> watchdog;
};

struct Keyboard {
  EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL proto{};
  char16_t key;
  unsigned reads = 0;
  Keyboard(EFI_EVENT event, char16_t k) : key(k) {
    proto.ReadKeyStrokeEx = &read;
    proto.WaitForKeyEx = event;
  }
  static EFI_STATUS EFIAPI read(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *self, EFI_KEY_DATA *data) {
    auto *k = reinterpret_cast<Keyboard *>(self);
    k->reads++;
    *data = EFI_KEY_DATA{{0, k->key}, {0, 0}};
    return EFI_SUCCESS;
  }
};

class ConsoleKey : public fake::FirmwareTest<KeyFirmware> {
 protected:
  void SetUp() override {
    FirmwareTest::SetUp();
    corvane::console_key_reset();
  }
  void TearDown() override {
    corvane::console_key_reset();
    FirmwareTest::TearDown();
  }
};

TEST_F(ConsoleKey, TimesOutWithTheWatchdogHeldOff) {
  Keyboard con_in(KeyFirmware::ev(&fw.con_in_key), u'a');
  fw.system_table()->ConsoleInHandle = fw.install(&con_in.proto);
  fw.signalled = KeyFirmware::ev(&fw.timer);
  EXPECT_EQ(corvane::console_key_read(corvane::CONSOLE_KEY_TIMEOUT_2S, nullptr), EFI_TIMEOUT);
  EXPECT_EQ(fw.trigger, 20'000'000u);
  EXPECT_EQ(fw.waited, (std::vector<EFI_EVENT>{KeyFirmware::ev(&fw.timer), KeyFirmware::ev(&fw.con_in_key)}));
  EXPECT_EQ(fw.watchdog, (std::vector<std::pair<UINTN, UINT64>>{{300, 0x10000}, {300, 0x10000}}));
  EXPECT_EQ(fw.closed, 1u);
  EXPECT_EQ(con_in.reads, 0u);
}

// A key on a second keyboard is read from it, and from then on that one is the console input.
TEST_F(ConsoleKey, AKeyOnAnotherKeyboardMakesItTheConsoleInput) {
  Keyboard con_in(KeyFirmware::ev(&fw.con_in_key), u'a');
  fw.system_table()->ConsoleInHandle = fw.install(&con_in.proto);
  Keyboard other(KeyFirmware::ev(&fw.other_key), u'b');
  fw.any_keyboard = &other.proto;
  fw.signalled = KeyFirmware::ev(&fw.other_key);
  EFI_INPUT_KEY key{};
  ASSERT_EQ(corvane::console_key_read(corvane::CONSOLE_KEY_TIMEOUT_2S, &key), EFI_SUCCESS);
  EXPECT_EQ(key.UnicodeChar, u'b');
  EXPECT_EQ(fw.waited.size(), 3u);

  fw.signalled = KeyFirmware::ev(&fw.timer);
  EXPECT_EQ(corvane::console_key_read(corvane::CONSOLE_KEY_TIMEOUT_2S, nullptr), EFI_TIMEOUT);
  EXPECT_EQ(fw.waited, (std::vector<EFI_EVENT>{KeyFirmware::ev(&fw.timer), KeyFirmware::ev(&fw.other_key)}));
}

// A keyboard whose key event the firmware does not know is left out of the wait.
TEST_F(ConsoleKey, BrokenKeyEventIsNotWaitedOn) {
  Keyboard broken(KeyFirmware::ev(&fw.broken_key), u'x');
  fw.system_table()->ConsoleInHandle = fw.install(&broken.proto);
  fw.any_keyboard = &broken.proto;  // and found again by LocateProtocol
  fw.signalled = KeyFirmware::ev(&fw.timer);
  EXPECT_EQ(corvane::console_key_read(corvane::CONSOLE_KEY_TIMEOUT_2S, nullptr), EFI_TIMEOUT);
  EXPECT_EQ(fw.waited, (std::vector<EFI_EVENT>{KeyFirmware::ev(&fw.timer)}));
}

}  // namespace
