#include "pack/KeptBuffers.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "host/Memory.h"

namespace pack::build {
namespace {

// Smaller buffers are cheap to map afresh.
constexpr size_t MinKept = 32 << 20;
// Rounded up so that a file a little larger than the last fits: the pages
// past what a job fills are never touched, so they take no memory.
constexpr size_t Rounding = 8 << 20;
constexpr size_t MaxKept = 4;

struct TKept {
  std::mutex Lock;
  bool Keeping = false;
  std::vector<std::pair<size_t, unsigned char*>> Buffers;  // capacity, bytes
};

TKept& Kept() {
  static TKept kept;
  return kept;
}

void FreeAll(std::vector<std::pair<size_t, unsigned char*>>& buffers) {
  for (auto& [capacity, bytes] : buffers) delete[] bytes;
  buffers.clear();
}

}  // namespace

void TGiveBack::operator()(unsigned char* bytes) const {
  if (Capacity >= MinKept) {
    TKept& kept = Kept();
    std::lock_guard<std::mutex> hold(kept.Lock);
    if (kept.Keeping && kept.Buffers.size() < MaxKept) {
      kept.Buffers.emplace_back(Capacity, bytes);
      return;
    }
  }
  delete[] bytes;
}

TBuffer TakeBuffer(size_t size) {
  size = std::max<size_t>(size, 1);
  if (size >= MinKept) {
    TKept& kept = Kept();
    std::lock_guard<std::mutex> hold(kept.Lock);
    // The smallest that is large enough.
    auto best = kept.Buffers.end();
    for (auto it = kept.Buffers.begin(); it != kept.Buffers.end(); ++it)
      if (it->first >= size && (best == kept.Buffers.end() || it->first < best->first)) best = it;
    if (best != kept.Buffers.end()) {
      TBuffer buffer(best->second, TGiveBack{best->first});
      kept.Buffers.erase(best);
      return buffer;
    }
    // None fits: those kept go before a new one is mapped, so that they
    // never lie idle beside it.
    FreeAll(kept.Buffers);
    size = (size + Rounding - 1) / Rounding * Rounding;
    TBuffer buffer(new unsigned char[size], TGiveBack{size});
    host::PreferLargePages(buffer.get(), size);
    return buffer;
  }
  return TBuffer(new unsigned char[size], TGiveBack{size});
}

void KeepBuffers(bool keep) {
  TKept& kept = Kept();
  std::lock_guard<std::mutex> hold(kept.Lock);
  kept.Keeping = keep;
  if (!keep) FreeAll(kept.Buffers);
}

void DropKeptBuffers() {
  TKept& kept = Kept();
  std::lock_guard<std::mutex> hold(kept.Lock);
  FreeAll(kept.Buffers);
}

}  // namespace pack::build
