// The levelled logger, the message pause and the console-mode switch.
#include <string>

#include <gtest/gtest.h>

#include "boot/efi-log.h"
#include "efi/console-control.h"
#include "tests/fakes/stub/firmware-test.h"

namespace {

using fake::ConsoleEvent;

std::string prefix(int line) { return std::string(__FILE__) + ":" + std::to_string(line) + "@TestBody: "; }

std::u16string widen(const std::string &s) { return std::u16string(s.begin(), s.end()); }

ConsoleEvent out(std::u16string text) { return {ConsoleEvent::Output, std::move(text), 0}; }
ConsoleEvent attr(UINTN a) { return {ConsoleEvent::SetAttribute, {}, a}; }

}  // namespace

namespace fake {
void PrintTo(const ConsoleEvent &e, std::ostream *os) {
  static const char *const kinds[] = {"Output", "SetAttribute", "EnableCursor", "ClearScreen", "SetCursorPosition"};
  *os << kinds[e.kind] << "(";
  for (char16_t c : e.text) *os << (c == '\r' ? std::string("\\r") : c == '\n' ? std::string("\\n") : std::string(1, char(c)));
  *os << (e.text.empty() ? std::to_string(e.value) : "") << ")";
}
}  // namespace fake

namespace {

class LogTest : public fake::FirmwareTest<> {};

TEST_F(LogTest, MessageIsColouredAndRestoresTheAttribute) {
  fw.con_out_mode.Attribute = EFI_LIGHTGRAY;
  int line = __LINE__ + 1;
  EXPECT_EQ(log_error(EFI_NOT_FOUND, "no %s: %m", "disk"), EFI_NOT_FOUND);
  std::vector<ConsoleEvent> expected = {
      attr(EFI_LIGHTRED),
      out(widen(prefix(line) + "no disk: Not found")),
      out(u"\r\n"),
      attr(EFI_LIGHTGRAY),
  };
  EXPECT_EQ(fw.console_events, expected);
  EXPECT_EQ(corvane::log_message_count, 1u);
}

TEST_F(LogTest, LineBreaksReapplyTheAttribute) {
  fw.con_out_mode.Attribute = EFI_WHITE;
  int line = __LINE__ + 1;
  log_warning(EFI_SUCCESS, "a\nb%ls", u"\nc");
  std::vector<ConsoleEvent> expected = {
      attr(EFI_YELLOW),
      out(widen(prefix(line) + "a\r\n")),
      attr(EFI_YELLOW ^ EFI_BRIGHT),  // forced: a change first, then the attribute
      attr(EFI_YELLOW),
      out(u"b\n"),  // an argument's newline is not widened but still splits the output
      attr(EFI_YELLOW ^ EFI_BRIGHT),
      attr(EFI_YELLOW),
      out(u"c"),
      out(u"\r\n"),
      attr(EFI_WHITE),
  };
  EXPECT_EQ(fw.console_events, expected);
}

TEST_F(LogTest, TrailingLineBreakReappliesAfterTheText) {
  fw.con_out_mode.Attribute = EFI_WHITE;
  corvane::printf_console("x\n");
  std::vector<ConsoleEvent> expected = {out(u"x\r\n"), attr(EFI_WHITE ^ EFI_BRIGHT), attr(EFI_WHITE)};
  EXPECT_EQ(fw.console_events, expected);
  EXPECT_EQ(corvane::log_message_count, 0u);  // plain console lines are not counted
}

TEST_F(LogTest, LevelsAndColours) {
  const struct {
    int level;
    UINTN attribute;
  } rows[] = {{0, EFI_LIGHTRED}, {3, EFI_LIGHTRED}, {4, EFI_YELLOW}, {5, EFI_WHITE}, {6, EFI_WHITE},
              {7, EFI_LIGHTGRAY}, {-1, EFI_LIGHTRED}, {9, EFI_LIGHTGRAY}};
  for (const auto &row : rows) {
    SCOPED_TRACE(row.level);
    fw.clear_console();
    corvane::log_max_level = 9;
    log_full(EFI_SUCCESS, row.level, "m");
    ASSERT_FALSE(fw.console_events.empty());
    EXPECT_EQ(fw.console_events[0], attr(row.attribute));
  }
}

TEST_F(LogTest, LevelAboveMaximumIsDropped) {
  EXPECT_EQ(log_debug(EFI_ABORTED, "hidden"), EFI_ABORTED);
  EXPECT_TRUE(fw.console_events.empty());
  EXPECT_EQ(corvane::log_message_count, 0u);

  // The error and debug entries fix their level whatever they are passed.
  corvane::log_max_level = 3;
  corvane::log_error_message(EFI_SUCCESS, 7, "%s:%i@%s: shown", "f", 1, "g");
  corvane::log_debug_message(EFI_SUCCESS, 0, "%s:%i@%s: hidden", "f", 1, "g");
  EXPECT_EQ(fw.console_text(), u"f:1@g: shown\r\n");
  EXPECT_EQ(corvane::log_message_count, 1u);
}

TEST_F(LogTest, MessageStartsOnAFreshLine) {
  corvane::printf_console("partial");
  fw.clear_console();
  log_info(EFI_SUCCESS, "m");
  ASSERT_GE(fw.console_events.size(), 2u);
  EXPECT_EQ(fw.console_events[0], out(u"\r\n"));

  fw.clear_console();  // the cursor is back in column 0 after a message
  log_info(EFI_SUCCESS, "m");
  EXPECT_EQ(fw.console_events[0], attr(EFI_WHITE));
}

TEST_F(LogTest, NoConsoleMeansNoOutput) {
  fw.system_table()->ConOut = nullptr;
  EXPECT_EQ(log_error(EFI_LOAD_ERROR, "x"), EFI_LOAD_ERROR);
  corvane::printf_console("y");
  EXPECT_TRUE(fw.console_events.empty());
  EXPECT_EQ(corvane::log_message_count, 0u);
}

TEST_F(LogTest, WaitStallsPerMessageUpToTenSeconds) {
  const struct {
    unsigned messages;
    std::vector<UINTN> stalls;
  } rows[] = {{0, {}}, {1, {2'500'000}}, {4, {10'000'000}}, {7, {10'000'000}}};
  for (const auto &row : rows) {
    SCOPED_TRACE(row.messages);
    fw.stalls.clear();
    for (unsigned i = 0; i < row.messages; i++) log_error(EFI_SUCCESS, "m");
    corvane::log_wait();
    EXPECT_EQ(fw.stalls, row.stalls);
    EXPECT_EQ(corvane::log_message_count, 0u);
  }
}

struct ConsoleControl {
  EFI_CONSOLE_CONTROL_PROTOCOL protocol;
  EFI_CONSOLE_CONTROL_SCREEN_MODE mode = EfiConsoleControlScreenText;
  EFI_STATUS get_status = EFI_SUCCESS;
  std::vector<EFI_CONSOLE_CONTROL_SCREEN_MODE> set_calls;
};
ConsoleControl *g_control;

EFI_STATUS EFIAPI control_get_mode(EFI_CONSOLE_CONTROL_PROTOCOL *, EFI_CONSOLE_CONTROL_SCREEN_MODE *mode,
                                   BOOLEAN *uga, BOOLEAN *locked) {
  if (!mode) return EFI_INVALID_PARAMETER;
  if (EFI_ERROR(g_control->get_status)) return g_control->get_status;
  *mode = g_control->mode;
  if (uga) *uga = 1;
  if (locked) *locked = 0;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI control_set_mode(EFI_CONSOLE_CONTROL_PROTOCOL *, EFI_CONSOLE_CONTROL_SCREEN_MODE mode) {
  g_control->set_calls.push_back(mode);
  g_control->mode = mode;
  return EFI_SUCCESS;
}

class GraphicsModeTest : public LogTest {
 protected:
  void install() {
    control.protocol = {&control_get_mode, &control_set_mode};
    g_control = &control;
    fw.install(&control.protocol);
  }
  ConsoleControl control;
};

TEST_F(GraphicsModeTest, WithoutProtocolNothingToSwitch) {
  log_error(EFI_SUCCESS, "m");
  EXPECT_EQ(corvane::set_console_graphics_mode(true), EFI_SUCCESS);
  EXPECT_TRUE(fw.stalls.empty());
  EXPECT_EQ(corvane::log_message_count, 1u);
}

TEST_F(GraphicsModeTest, SwitchPausesOnceAndHidesTheCursor) {
  install();
  for (int i = 0; i < 7; i++) log_error(EFI_SUCCESS, "m");
  fw.clear_console();
  EXPECT_EQ(corvane::set_console_graphics_mode(true), EFI_SUCCESS);
  EXPECT_EQ(fw.stalls, std::vector<UINTN>{10'000'000});
  EXPECT_EQ(control.set_calls, std::vector{EfiConsoleControlScreenGraphics});
  EXPECT_EQ(fw.console_events, (std::vector<ConsoleEvent>{{ConsoleEvent::EnableCursor, {}, 0}}));

  // Already in the requested mode: no pause, and the count is kept.
  log_error(EFI_SUCCESS, "m");
  EXPECT_EQ(corvane::set_console_graphics_mode(true), EFI_SUCCESS);
  EXPECT_EQ(fw.stalls.size(), 1u);
  EXPECT_EQ(corvane::log_message_count, 1u);

  EXPECT_EQ(corvane::set_console_graphics_mode(false), EFI_SUCCESS);
  EXPECT_EQ(control.set_calls.back(), EfiConsoleControlScreenText);
  EXPECT_EQ(fw.console_events.back(), (ConsoleEvent{ConsoleEvent::EnableCursor, {}, 0}));
}

TEST_F(GraphicsModeTest, GetModeFailureIsReturned) {
  install();
  control.get_status = EFI_DEVICE_ERROR;
  EXPECT_EQ(corvane::set_console_graphics_mode(true), EFI_DEVICE_ERROR);
  EXPECT_TRUE(control.set_calls.empty());
}

}  // namespace
