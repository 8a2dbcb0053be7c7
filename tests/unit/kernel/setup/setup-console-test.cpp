// The setup's serial console from the command line, and the option finders it reads the
// line with.
#include <gtest/gtest.h>

#include <string>

#include "kernel/setup/setup-cmdline.h"
#include "kernel/setup/setup-console.h"
#include "kernel/setup/setup-state.h"
#include "tests/fakes/zorva/fake-bios.h"

namespace zorva::setup::test {
namespace {

class SetupConsoleTest : public FakeBiosTest {
 protected:
  SetupConsoleTest() {
    for (uint16_t base : {0x3f8, 0x2f8, 0x3e8}) bios.uarts[base];
  }
};

struct ConsoleCase {
  const char *cmdline;
  uint16_t port;   // 0: none
  uint16_t divisor;
};

TEST_F(SetupConsoleTest, PortAndRateFromTheCommandLine) {
  const ConsoleCase cases[] = {
      {"earlyprintk=serial,0x2f8,57600", 0x2f8, 2},
      {"earlyprintk=serial", 0x3f8, 12},
      {"earlyprintk=serial,ttyS1,115200", 0x2f8, 1},
      {"earlyprintk=ttyS1", 0x2f8, 12},
      {"earlyprintk=ttyS0,0x4b00", 0x3f8, 6},
      {"earlyprintk=serial,0x0,9600", 0x3f8, 12},
      {"earlyprintk=ttyS", 0x3f8, 12},
      {"earlyprintk=vga console=uart,io,0x3e8,115200", 0x3e8, 1},
      {"console=uart8250,io,0x2f8,38400", 0x2f8, 3},
      {"earlyprintk=serial,0x3f8,230400", 0x3f8, 12},  // no divisor for the rate: 9600
      {"earlyprintk=vga", 0, 0},
      {"console=ttyS0,115200", 0, 0},
      {"console=uart,io,0", 0, 0},
      {"quiet", 0, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.cmdline);
    early_serial_base = 0;
    for (auto &[base, u] : bios.uarts) u = FakeUart{};
    set_cmdline(c.cmdline);
    setup_console_init();
    EXPECT_EQ(early_serial_base, c.port);
    if (!c.port) continue;
    const FakeUart &u = bios.uarts[c.port];
    EXPECT_EQ(u.divisor, c.divisor);
    EXPECT_EQ(u.line_ctrl, 0x03);
    EXPECT_EQ(u.int_enable, 0);
    EXPECT_EQ(u.fifo_ctrl, 0);
    EXPECT_EQ(u.modem_ctrl, 0x03);
  }
}

TEST_F(SetupConsoleTest, RateFromTheUartWhenTheConsoleNamesNone) {
  FakeUart &u = bios.uarts[0x3e8];
  u.divisor = 3;  // 38400, as firmware left it
  set_cmdline("console=uart,io,0x3e8");
  setup_console_init();
  EXPECT_EQ(early_serial_base, 0x3e8);
  EXPECT_EQ(u.divisor, 3);

  // A divisor latch of 0 names no rate: 9600.
  u.divisor = 0;
  early_serial_base = 0;
  setup_console_init();
  EXPECT_EQ(u.divisor, 12);
}

TEST_F(SetupConsoleTest, OutputGoesToTheScreenAndThePort) {
  set_cmdline("earlyprintk=serial");
  setup_console_init();
  setup_puts("a\nb");
  EXPECT_EQ(bios.screen, "a\r\nb");
  EXPECT_EQ(bios.uarts[0x3f8].sent, "a\r\nb");
}

TEST_F(SetupConsoleTest, OptionFinders) {
  set_cmdline("a=1 quiet\tedd=skipmbr debug=x a=22 forcepae");
  char buf[8];
  EXPECT_EQ(setup_option_value("a", buf, sizeof(buf)), 2);
  EXPECT_STREQ(buf, "22");
  EXPECT_EQ(setup_option_value("edd", buf, 4), 7);
  EXPECT_STREQ(buf, "ski");
  EXPECT_EQ(setup_option_value("missing", buf, sizeof(buf)), -1);
  EXPECT_EQ(setup_option_flag("quiet"), 5);
  EXPECT_EQ(setup_option_flag("forcepae"), 36);
  EXPECT_EQ(setup_option_flag("debug"), 0);  // only debug=x
  EXPECT_EQ(setup_option_flag("qui"), 0);
}

TEST_F(SetupConsoleTest, CommandLinesOutOfReach) {
  char buf[8];
  // No line, and a line above 1 MiB that real mode cannot address: -1, nothing read.
  for (uint32_t ptr : {0u, 0x100000u, 0x7fff0000u}) {
    SCOPED_TRACE(ptr);
    setup_boot_params.hdr.cmd_line_ptr = ptr;
    EXPECT_EQ(setup_option_value("a", buf, sizeof(buf)), -1);
    EXPECT_EQ(setup_option_flag("quiet"), -1);
    EXPECT_FALSE(setup_option_present("quiet"));
  }
  // A line without its NUL is read to the end of its segment and no further.
  const uint32_t at = 0x2fff0;  // segment 0x2fff, offset 0: the segment ends at 0x3ffef
  std::string fill(0x10000, 'x');
  fill.replace(0, 8, "word=abc");
  fill[8] = ' ';
  bios.put(at, fill.data(), fill.size());
  bios.put(at + 0x10000, " x ", 3);  // a word behind the segment's end
  setup_boot_params.hdr.cmd_line_ptr = at;
  EXPECT_EQ(setup_option_value("word", buf, sizeof(buf)), 3);
  EXPECT_EQ(setup_option_flag("x"), 0);
}

}  // namespace
}  // namespace zorva::setup::test
