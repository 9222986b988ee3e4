// Large buffers kept for the next job instead of freed: files matched one
// after another each take buffers the size of the file, and the time to map
// fresh pages for them is most of the time to read them. Kept only while the
// builder asks for it, between jobs that take such buffers.
#pragma once

#include <cstddef>
#include <memory>

namespace pack::build {

struct TGiveBack {
  size_t Capacity;
  void operator()(unsigned char* bytes) const;
};
using TBuffer = std::unique_ptr<unsigned char[], TGiveBack>;

// At least size bytes (at least one), left unfilled: a kept buffer when one
// is large enough, else a new one (the kept ones are then freed first).
// Freed when released, unless buffers are being kept and it is large: it is
// then kept for the next TakeBuffer. So the memory the buffers hold never
// exceeds what the last jobs held together.
TBuffer TakeBuffer(size_t size);

// Whether large buffers released from now on are kept. Turning it off, or
// DropKeptBuffers, frees those kept.
void KeepBuffers(bool keep);
void DropKeptBuffers();

}  // namespace pack::build
