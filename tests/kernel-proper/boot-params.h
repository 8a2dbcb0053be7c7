// The boot_params fields the report reads, as raw offsets into the 4 KiB page.
// Kept local on purpose: the test kernel proper checks what the kernel image
// wrote, so it must not share the kernel image's own record definitions.
#pragma once

#include <cstdint>

namespace kp::bp {

// screen_info
inline constexpr uint32_t kExtMemK = 0x002;        // 16-bit
inline constexpr uint32_t kOrigVideoMode = 0x006;  // 8-bit
inline constexpr uint32_t kOrigVideoCols = 0x007;  // 8-bit
inline constexpr uint32_t kOrigVideoLines = 0x00e; // 8-bit
inline constexpr uint32_t kOrigVideoIsVga = 0x00f; // 8-bit
inline constexpr uint32_t kLfbWidth = 0x012;       // 16-bit
inline constexpr uint32_t kLfbHeight = 0x014;      // 16-bit
inline constexpr uint32_t kLfbDepth = 0x016;       // 16-bit
inline constexpr uint32_t kLfbBase = 0x018;        // 32-bit
inline constexpr uint32_t kLfbSize = 0x01c;        // 32-bit
inline constexpr uint32_t kLfbLineLength = 0x024;  // 16-bit
inline constexpr uint32_t kRedSize = 0x026;        // 8 bytes: size, position of red, green, blue, reserved
inline constexpr uint32_t kPages = 0x032;          // 16-bit
inline constexpr uint32_t kCapabilities = 0x036;   // 32-bit; bit 1: ext_lfb_base valid
inline constexpr uint32_t kExtLfbBase = 0x03a;     // 32-bit

inline constexpr uint32_t kAcpiRsdpAddr = 0x070;    // 64-bit
inline constexpr uint32_t kEdidInfo = 0x140;        // 128 bytes
inline constexpr uint32_t kExtRamdiskImage = 0x0c0; // 32-bit
inline constexpr uint32_t kExtRamdiskSize = 0x0c4;  // 32-bit
inline constexpr uint32_t kExtCmdLinePtr = 0x0c8;   // 32-bit
inline constexpr uint32_t kCcBlobAddress = 0x13c;   // 32-bit
inline constexpr uint32_t kEfiInfo = 0x1c0;         // eight 32-bit words
inline constexpr uint32_t kAltMemK = 0x1e0;         // 32-bit
inline constexpr uint32_t kE820Entries = 0x1e8;     // 8-bit
inline constexpr uint32_t kEddEntries = 0x1e9;      // 8-bit
inline constexpr uint32_t kEddMbrSigEntries = 0x1ea; // 8-bit
inline constexpr uint32_t kKbdStatus = 0x1eb;       // 8-bit
inline constexpr uint32_t kSecureBoot = 0x1ec;      // 8-bit
inline constexpr uint32_t kSentinel = 0x1ef;        // 8-bit

// setup_header copy
inline constexpr uint32_t kHeaderMagic = 0x202;     // 32-bit "HdrS"
inline constexpr uint32_t kVersion = 0x206;         // 16-bit
inline constexpr uint32_t kVidMode = 0x1fa;         // 16-bit
inline constexpr uint32_t kTypeOfLoader = 0x210;    // 8-bit
inline constexpr uint32_t kLoadFlags = 0x211;       // 8-bit
inline constexpr uint32_t kRamdiskImage = 0x218;    // 32-bit
inline constexpr uint32_t kRamdiskSize = 0x21c;     // 32-bit
inline constexpr uint32_t kCmdLinePtr = 0x228;      // 32-bit
inline constexpr uint32_t kKernelAlignment = 0x230; // 32-bit
inline constexpr uint32_t kXLoadFlags = 0x236;      // 16-bit
inline constexpr uint32_t kCmdlineSize = 0x238;     // 32-bit
inline constexpr uint32_t kSetupData = 0x250;       // 64-bit
inline constexpr uint32_t kEddMbrSigBuffer = 0x290; // 16 x 32-bit
inline constexpr uint32_t kEddMbrSigMax = 16;
inline constexpr uint32_t kE820Table = 0x2d0;       // 20-byte entries
inline constexpr uint32_t kE820EntrySize = 20;
inline constexpr uint32_t kE820Max = 128;
// eddbuf: 82-byte records {device 8, version 8, interface support 16, legacy geometry 32,
// then the 74-byte INT 13h 48h parameters with the sector count at +0x10}.
inline constexpr uint32_t kEddBuf = 0xd00;
inline constexpr uint32_t kEddInfoSize = 82;
inline constexpr uint32_t kEddMax = 6;
inline constexpr uint32_t kEddSectors = 8 + 0x10;

// setup_data node of type 3 (a PCI option ROM): after the 16-byte header
inline constexpr uint32_t kSetupPci = 3;
inline constexpr uint32_t kPciRomVendor = 16;   // 16-bit
inline constexpr uint32_t kPciRomDevid = 18;    // 16-bit
inline constexpr uint32_t kPciRomLength = 24;   // 64-bit
inline constexpr uint32_t kPciRomData = 64;

template <typename T>
inline T read(uint64_t address) {
  T v;
  __builtin_memcpy(&v, reinterpret_cast<const void*>(address), sizeof v);
  return v;
}

}  // namespace kp::bp
