// The early console against the fake machine: serial set-up from the command line, serial
// and VGA output, numbers, and the warning and fatal-error reporters.
#include <gtest/gtest.h>

#include <string>

#include "tests/fakes/zorva/fake-machine.h"
#include "kernel/boot/boot-report.h"
#include "kernel/boot/early-console.h"

namespace zorva {
namespace {

using test::FakeMachineTest;
using test::Halted;

class SerialSetup : public FakeMachineTest {
 protected:
  void SetUp() override {
    FakeMachineTest::SetUp();
    for (uint16_t base : {0x3f8, 0x2f8, 0x2e8}) machine.uarts[base];
  }
};

TEST_F(SerialSetup, OptionsSelectPortAndRate) {
  struct Case {
    const char *cmdline;
    uint16_t want_port;  // 0: no serial port
    uint16_t want_divisor;
    uint16_t left_by_firmware = 0;  // the divisor every UART holds before
  } cases[] = {
      {"earlyprintk=serial", 0x3f8, 12},
      {"earlyprintk=serial,ttyS1,115200", 0x2f8, 1},
      {"earlyprintk=ttyS1", 0x2f8, 12},
      {"earlyprintk=ttyS0,57600", 0x3f8, 2},
      {"earlyprintk=serial,0x2e8,57600", 0x2e8, 2},
      {"earlyprintk=serial,0x0,19200", 0x3f8, 12},  // port 0: 0x3f8, and the rate is read at "0x0"
      {"earlyprintk=serial,ttyS", 0x3f8, 12},        // a bare ttyS is the first port
      {"earlyprintk=,ttyS1,38400", 0x2f8, 3},
      {"earlyprintk=serial,ttyS1,230400", 0x2f8, 0},  // above 115200: divisor 0, as written
      {"earlyprintk=serial,300", 0x3f8, 384},          // a divisor with a high byte
      {"earlyprintk=serial,115200", 0x3f8, 1, 0x100},  // the old high byte is cleared
      {"earlyprintk=serial,0", 0x3f8, 12},            // a rate of 0 is 9600
      {"earlyprintk=serial,4294967296", 0x3f8, 12},   // 0 after the conversion to int
      {"earlyprintk=serial,4294967295", 0x3f8, 12},   // -1 after the conversion to int
      {"earlyprintk=vga", 0, 0},
      {"earlyprintk=vga console=uart8250,io,0x3f8,115200n8", 0x3f8, 1},
      {"console=uart8250,io,0x2f8,115200n8", 0x2f8, 1},
      {"console=uart,io,0x2e8,0", 0x2e8, 12},
      {"console=uart,io,0,9600", 0, 0},
      {"console=ttyS0", 0, 0},
      {"console=uart8250,mmio,0xfe000000", 0, 0},
      {"earlyprintk=serial,ttyS1 console=uart8250,io,0x3f8,115200", 0x2f8, 12},  // earlyprintk wins
      {"quiet", 0, 0},
      {"", 0, 0},
  };
  for (const auto &c : cases) {
    SetUp();
    for (auto &[base, uart] : machine.uarts) uart.divisor = c.left_by_firmware;
    set_cmdline(c.cmdline);
    serial_console_setup();
    EXPECT_EQ(early_serial_base, c.want_port) << c.cmdline;
    for (auto &[base, uart] : machine.uarts) {
      bool chosen = base == c.want_port;
      EXPECT_EQ(uart.divisor_written, chosen) << c.cmdline << " port " << std::hex << base;
      if (!chosen) continue;
      EXPECT_EQ(uart.divisor, c.want_divisor) << c.cmdline;
      EXPECT_EQ(uart.line_ctrl, 0x03) << c.cmdline << ": 8N1 with the divisor latch closed";
      EXPECT_EQ(uart.int_enable, 0) << c.cmdline;
      EXPECT_EQ(uart.fifo_ctrl, 0) << c.cmdline;
      EXPECT_EQ(uart.modem_ctrl, 0x03) << c.cmdline;
    }
  }
}

TEST_F(SerialSetup, ConsoleWithoutRateKeepsTheProgrammedOne) {
  struct Case {
    uint16_t programmed;
    uint16_t want;
  } cases[] = {{3, 3}, {1, 1}, {0, 12}};  // a latch reading 0 gives 9600
  for (const auto &c : cases) {
    SetUp();
    machine.uarts[0x2f8].divisor = c.programmed;
    machine.uarts[0x2f8].line_ctrl = 0x1b;
    set_cmdline("console=uart,io,0x2f8");
    serial_console_setup();
    EXPECT_EQ(early_serial_base, 0x2f8);
    EXPECT_EQ(machine.uarts[0x2f8].divisor, c.want) << c.programmed;
  }
}

TEST_F(SerialSetup, NoCommandLineLeavesTheSerialPortOff) {
  serial_console_setup();
  EXPECT_EQ(early_serial_base, 0);
}

TEST_F(SerialSetup, BaudZeroOrBelowMeansDefault) {
  for (int baud : {0, -1, -115200}) {
    SetUp();
    serial_port_init(0x3f8, baud);
    EXPECT_EQ(machine.uarts[0x3f8].divisor, 12) << baud;
  }
}

TEST_F(SerialSetup, OutputTranslatesNewlinesAndGoesThroughPortIoOps) {
  serial_port_init(0x3f8, 115200);
  console_put_string("a\nb");
  EXPECT_EQ(machine.uarts[0x3f8].sent, "a\r\nb");

  // Replaced operations (as inside a TDX guest) carry every access.
  static std::string seen;
  seen.clear();
  port_io_ops.inb = [](uint16_t) -> uint8_t { return 0x20; };
  port_io_ops.outb = [](uint8_t v, uint16_t port) {
    if (port == 0x3f8) seen.push_back(char(v));
  };
  console_put_string("x");
  EXPECT_EQ(seen, "x");
  EXPECT_EQ(machine.uarts[0x3f8].sent, "a\r\nb");
}

TEST_F(SerialSetup, ATransmitterThatNeverEmptiesCostsBoundedPolls) {
  serial_port_init(0x3f8, 115200);
  machine.line_status_ready = false;
  static unsigned relaxes;
  relaxes = 0;
  cpu_hooks.relax = [] { ++relaxes; };
  serial_put_char('z');
  EXPECT_EQ(relaxes, 65535u);
  EXPECT_EQ(machine.uarts[0x3f8].sent, "z");  // written anyway
}

class VgaConsole : public FakeMachineTest {};

TEST_F(VgaConsole, WrapsAndScrollsAt80x25) {
  use_vga(80, 25);
  for (uint32_t y = 0; y < 25; ++y)
    for (uint32_t x = 0; x < 80; ++x) {
      machine.vram[(y * 80 + x) * 2] = uint8_t('A' + y % 26);
      machine.vram[(y * 80 + x) * 2 + 1] = 0x07;
    }
  set_cursor(79, 24);
  console_put_string("ab\ncd");

  EXPECT_EQ(vga_char(79, 22), 'a');  // written at column 79 of the last line, scrolled twice
  EXPECT_EQ(vga_char(0, 23), 'b');   // column 0 of the last line, scrolled once
  EXPECT_EQ(vga_char(0, 24), 'c');
  EXPECT_EQ(vga_char(1, 24), 'd');
  EXPECT_EQ(vga_char(2, 24), ' ');
  EXPECT_EQ(vga_char(79, 24), ' ');
  EXPECT_EQ(vga_char(0, 0), 'C');  // two scrolls moved line 2 to the top
  EXPECT_EQ(vga_char(0, 22), 'Y');  // the old last line
  EXPECT_EQ(machine.vram[(24 * 80 + 5) * 2 + 1], 0x07) << "attributes untouched";
  EXPECT_EQ(bp.screen_info.orig_x, 2);
  EXPECT_EQ(bp.screen_info.orig_y, 24);
  EXPECT_EQ(machine.crtc_cursor(), 24 * 80 + 2);
}

TEST_F(VgaConsole, CursorBeyondTheScreenIsClamped) {
  use_vga(80, 25);
  set_cursor(200, 250);
  console_put_string("q");
  EXPECT_EQ(vga_char(79, 23), 'q');  // at (79, 24), then the wrap scrolled
  EXPECT_EQ(bp.screen_info.orig_x, 0);
  EXPECT_EQ(bp.screen_info.orig_y, 24);
}

TEST_F(VgaConsole, NoDeviceMeansNoEffect) {
  set_cursor(3, 4);
  console_put_string("text");
  EXPECT_EQ(bp.screen_info.orig_x, 3);
  EXPECT_TRUE(machine.crtc.empty());
  use_vga(80, 0);
  console_put_string("text");
  EXPECT_TRUE(machine.crtc.empty());
}

TEST_F(VgaConsole, NumbersAndHex) {
  use_vga(80, 25);
  set_cursor(0, 0);
  console_put_number(255, 16, 4);
  console_put_string(" ");
  console_put_number(0, 10, 0);
  console_put_string(" ");
  console_put_number(0, 10, 1);
  console_put_string(" ");
  console_put_hex(0xdeadbeef);
  console_put_string(" ");
  console_put_number(~0ull, 10, 200);  // at most 79 digits
  std::string row;
  for (uint32_t i = 0; i < 160; ++i) row.push_back(vga_char(i % 80, i / 80));
  std::string want = "00ff  0 00000000deadbeef " + std::string(79 - 20, '0') + "18446744073709551615";
  EXPECT_EQ(row.substr(0, want.size()), want);
}

class BootReport : public FakeMachineTest {
 protected:
  void SetUp() override {
    FakeMachineTest::SetUp();
    machine.uarts[0x3f8];
    early_serial_base = 0x3f8;
  }
  const std::string &serial() { return machine.uarts[0x3f8].sent; }
};

TEST_F(BootReport, WarnReturns) {
  boot_warn("careful");
  EXPECT_EQ(serial(), "\r\n\r\ncareful\r\n\r\n");
  EXPECT_EQ(machine.halts, 0u);
}

TEST_F(BootReport, ErrorHaltStopsAfterTheMessage) {
  EXPECT_THROW(boot_error_halt("broken"), Halted);
  EXPECT_EQ(serial(), "\r\n\r\nbroken\r\n\r\n -- System halted");
  EXPECT_EQ(machine.halts, 1u);
}

TEST_F(BootReport, FatalPrintfFormatsAndDropsATrailingNewline) {
  EXPECT_THROW(boot_fatal_printf("bad %s %d\n", "value", 42), Halted);
  EXPECT_EQ(serial(), "\r\n\r\nbad value 42\r\n\r\n -- System halted");
}

TEST_F(BootReport, FatalPrintfCutsALongMessageTo1023) {
  std::string longer(1500, 'm');
  EXPECT_THROW(boot_fatal_printf("%s\n", longer.c_str()), Halted);
  std::string want = "\r\n\r\n" + std::string(1023, 'm') + "\r\n\r\n -- System halted";
  EXPECT_EQ(serial(), want);
}

TEST(BootReportDeath, HaltsWithoutAHook) {
  EXPECT_DEATH(
      {
        zorva::cpu_hooks = {};
        boot_error_halt("dead");
      },
      "");
}

}  // namespace
}  // namespace zorva
