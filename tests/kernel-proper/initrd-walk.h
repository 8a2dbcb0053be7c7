// A walk over the initrd as a kernel unpacks it: cpio newc archives one after another,
// zero padding between them, and zstd frames (compressed archives), which the walk steps
// over by their block headers without looking inside.
//
//   walk_initrd(data, size, max_items, visit, context)  calls visit for every cpio member
//                      (trailers included) and every zstd frame, in order, and says where
//                      and why it stopped.
//   report_initrd_members(addr, size)  the walk as report lines:
//                      KP: cpio[i]=name,mode,size      one per member (name escaped)
//                      KP: initrd_zstd[j]=offset,length one per zstd frame
//                      KP: initrd_walk=reason,offset   reason "end" when every byte was
//                                                      accounted for
#pragma once

#include <cstddef>
#include <cstdint>

namespace kp {

enum class InitrdItemKind : uint8_t { kCpioMember, kZstdFrame };

struct InitrdItem {
  InitrdItemKind kind;
  uint64_t offset;    // of the cpio header or the zstd frame
  const char* name;   // cpio: name_len bytes, without the NUL
  uint32_t name_len;
  uint32_t mode;
  uint32_t file_size;
  uint64_t length;    // zstd: the frame's length in bytes
};

enum class InitrdWalkEnd : uint8_t {
  kEnd,        // every byte was a member, a frame or padding
  kUnknown,    // bytes that are none of these
  kTruncated,  // a member or frame runs past the end
  kBadHeader,  // a newc header or zstd frame that breaks its format
  kLimit,      // max_items reached with bytes left
};

struct InitrdWalk {
  InitrdWalkEnd end;
  uint64_t offset;  // where the walk stopped
  uint32_t items;   // visited
};

using InitrdVisitor = void (*)(const InitrdItem& item, void* context);

InitrdWalk walk_initrd(const uint8_t* data, uint64_t size, uint32_t max_items, InitrdVisitor visit, void* context);

const char* initrd_walk_end_name(InitrdWalkEnd end);

void report_initrd_members(uint64_t addr, uint64_t size);

}  // namespace kp
