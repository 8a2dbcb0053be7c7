// unpack_kernel over a fuzzed payload: the decompressed kernel proper (ELF, segments,
// relocation lists), gzip'd here so the fuzzer reaches placement and relocation, or a
// fuzzed gzip member as it stands. The output buffer is a heap block of exactly the
// size unpack_kernel may use, so ASan sees any access outside it.
//
// Input: mode (bit 0: the rest is the gzip member itself), virtual-address step (0: no
// relocation), relocation bound (32-bit), kernel total size (32-bit), output length
// (32-bit, member mode only), then the payload.
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "kernel/boot/boot-heap.h"
#include "kernel/boot/cpu-seam.h"
#include "kernel/boot/early-console.h"
#include "kernel/boot/kernel-payload.h"
#include "kernel/boot/unpack-kernel.h"

namespace {

constexpr uint64_t kOutPhys = 0x40000000;
constexpr uint64_t kBufferSize = 0x200000;  // every size below is kept within one 2 MiB unit
constexpr size_t kHeader = 14;

struct Halted {};

uint8_t *buffer;

uint32_t read32(const uint8_t *p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

std::vector<uint8_t> gzip(const uint8_t *data, size_t size) {
  z_stream s{};
  deflateInit2(&s, 1, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  std::vector<uint8_t> out(deflateBound(&s, size) + 32);
  s.next_in = const_cast<Bytef *>(data);
  s.avail_in = static_cast<uInt>(size);
  s.next_out = out.data();
  s.avail_out = static_cast<uInt>(out.size());
  deflate(&s, Z_FINISH);
  out.resize(s.total_out);
  deflateEnd(&s);
  return out;
}

void ignore_error(const char *) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using namespace zorva;
  if (size < kHeader || size - kHeader > kBufferSize) return 0;
  if (!buffer) buffer = new uint8_t[kBufferSize];
  cpu_hooks = {};
  cpu_hooks.phys_to_ptr = [](uint64_t phys) -> volatile uint8_t * {
    return phys >= kOutPhys ? buffer + (phys - kOutPhys) : reinterpret_cast<volatile uint8_t *>(phys);
  };
  cpu_hooks.halt = [] { throw Halted{}; };
  early_serial_base = 0;
  boot_heap = {};

  const bool member = data[0] & 1;
  const uint64_t virt = LOAD_PHYSICAL_ADDR + uint64_t{data[1]} * 0x200000;
  const uint8_t *payload = data + kHeader;
  const size_t payload_size = size - kHeader;
  std::vector<uint8_t> gz = member ? std::vector<uint8_t>(payload, payload + payload_size) : gzip(payload, payload_size);

  payload_constants c{};
  c.input_len = gz.size();
  c.output_len = member ? read32(data + 10) % (kBufferSize + 1) : payload_size;
  c.kernel_total_size = read32(data + 6) % (kBufferSize + 1);
  c.reloc_bound = read32(data + 2) % (kBufferSize + 1);
  c.link_address_phys = LOAD_PHYSICAL_ADDR;
  c.link_address_virt = KERNEL_LINK_VIRT;
  kernel_payload_set(gz.data(), c);
  // Sizes of 0 give no buffer at all: nothing may be written then.
  if (kernel_output_size() > kBufferSize) return 0;

  try {
    unpack_kernel(kOutPhys, virt, ignore_error);
  } catch (const Halted &) {
  }
  kernel_payload_set(nullptr, payload_constants{});
  return 0;
}
