// ConOut of the fake: records every call in order and keeps Mode up to date the way a text
// console does (CR returns to column 0, LF moves down a row, text wraps at 80 columns).
#include <gtest/gtest.h>

#include "tests/fakes/fake-firmware.h"

namespace fake {

// Moves the cursor home but adds no console event, so console_text still returns what was printed
// before.
EFI_STATUS FakeFirmware::ConOutReset(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *self, BOOLEAN) {
  if (self != &con_out_) return EFI_INVALID_PARAMETER;
  con_out_mode.CursorColumn = con_out_mode.CursorRow = 0;
  return EFI_SUCCESS;
}

EFI_STATUS FakeFirmware::ConOutOutputString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *self, const CHAR16 *string) {
  // A wrong self fails the test but the text is still recorded. A null string has to return, since
  // a std::u16string cannot be built from it.
  if (self != &con_out_) ADD_FAILURE() << "OutputString with a foreign self pointer";
  if (!string) {
    ADD_FAILURE() << "OutputString(NULL)";
    return EFI_INVALID_PARAMETER;
  }
  std::u16string text(string);
  for (char16_t c : text) {
    switch (c) {
      case u'\r':
        con_out_mode.CursorColumn = 0;
        break;
      case u'\n':
        // The row has no upper limit: nothing scrolls, and it keeps counting past 24.
        con_out_mode.CursorRow++;
        break;
      case u'\b':
        if (con_out_mode.CursorColumn > 0) con_out_mode.CursorColumn--;
        break;
      default:
        // The wrap comes as soon as the last column is filled, not with the character after it.
        // From column 0, 80 characters followed by CR LF therefore move down two rows at 80
        // columns.
        if (++con_out_mode.CursorColumn >= static_cast<INT32>(console_columns)) {
          con_out_mode.CursorColumn = 0;
          con_out_mode.CursorRow++;
        }
    }
  }
  // The text is moved into the event, so this must come after the loop that reads it.
  console_events.push_back({ConsoleEvent::Output, std::move(text), 0});
  return EFI_SUCCESS;
}

EFI_STATUS FakeFirmware::ConOutTestString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *self, const CHAR16 *string) {
  if (self != &con_out_ || !string) return EFI_INVALID_PARAMETER;
  return EFI_SUCCESS;
}

EFI_STATUS FakeFirmware::ConOutQueryMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *self, UINTN mode, UINTN *columns,
                                         UINTN *rows) {
  if (self != &con_out_ || !columns || !rows) return EFI_INVALID_PARAMETER;
  // Mode 0 is the only mode, here and in ConOutSetMode.
  if (mode != 0) return EFI_UNSUPPORTED;
  *columns = console_columns;
  *rows = 25;
  return EFI_SUCCESS;
}

EFI_STATUS FakeFirmware::ConOutSetMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *self, UINTN mode) {
  if (self != &con_out_) return EFI_INVALID_PARAMETER;
  return mode == 0 ? EFI_SUCCESS : EFI_UNSUPPORTED;
}

EFI_STATUS FakeFirmware::ConOutSetAttribute(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *self, UINTN attribute) {
  if (self != &con_out_) return EFI_INVALID_PARAMETER;
  // OVMF's consoles take only the 7 attribute bits.
  if ((attribute | 0x7f) != 0x7f) return EFI_UNSUPPORTED;
  // Reached only with no bit set above bit 6: 0x1f passes, while 0x80 is refused and leaves both
  // the mode and the events as they were.
  con_out_mode.Attribute = static_cast<INT32>(attribute);
  console_events.push_back({ConsoleEvent::SetAttribute, {}, attribute});
  return EFI_SUCCESS;
}

EFI_STATUS FakeFirmware::ConOutClearScreen(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *self) {
  if (self != &con_out_) return EFI_INVALID_PARAMETER;
  con_out_mode.CursorColumn = con_out_mode.CursorRow = 0;
  console_events.push_back({ConsoleEvent::ClearScreen, {}, 0});
  return EFI_SUCCESS;
}

EFI_STATUS FakeFirmware::ConOutSetCursorPosition(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *self, UINTN column, UINTN row) {
  if (self != &con_out_) return EFI_INVALID_PARAMETER;
  // Positions count from 0, so row 24 is the last one accepted. A refused position leaves the
  // cursor where it was.
  if (column >= console_columns || row >= 25) return EFI_UNSUPPORTED;
  con_out_mode.CursorColumn = static_cast<INT32>(column);
  con_out_mode.CursorRow = static_cast<INT32>(row);
  // The event keeps only the column; the row can be read from con_out_mode until the cursor moves
  // again.
  console_events.push_back({ConsoleEvent::SetCursorPosition, {}, column});
  return EFI_SUCCESS;
}

EFI_STATUS FakeFirmware::ConOutEnableCursor(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *self, BOOLEAN visible) {
  if (self != &con_out_) return EFI_INVALID_PARAMETER;
  con_out_mode.CursorVisible = visible;
  console_events.push_back({ConsoleEvent::EnableCursor, {}, visible});
  return EFI_SUCCESS;
}

// Joins the text of the Output events in call order, with CR, LF and backspace left in as
// characters. Cursor moves, attributes and screen clears leave no trace in it.
std::u16string FakeFirmware::console_text() const {
  std::u16string s;
  for (auto &e : console_events)
    if (e.kind == ConsoleEvent::Output) s += e.text;
  return s;
}

// Forgets the events only; cursor position and attribute in con_out_mode stay.
void FakeFirmware::clear_console() { console_events.clear(); }

}  // namespace fake
