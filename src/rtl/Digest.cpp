/*
 * Wraps xxHash's one-shot and streaming XXH3-128 calls and turns both results into the same
 * TDigest.
 */
#include "rtl/Digest.h"

#define XXH_INLINE_ALL
#include <xxhash.h>

#include <cstdio>

namespace rtl {

struct TDigester::TState {
  XXH3_state_t Xxh;
};

namespace {
TDigest FromHash(XXH128_hash_t hash) { return TDigest{hash.low64, hash.high64}; }
}  // namespace

TDigest DigestOf(const void* data, size_t size) { return FromHash(XXH3_128bits(data, size)); }

// The allocated state is not ready for xxHash until Reset initialises it, so this comes before the
// first Update.
TDigester::TDigester() : state_(std::make_unique<TState>()) { Reset(); }
TDigester::~TDigester() = default;

void TDigester::Update(const void* data, size_t size) { XXH3_128bits_update(&state_->Xxh, data, size); }

TDigest TDigester::Digest() const { return FromHash(XXH3_128bits_digest(&state_->Xxh)); }

void TDigester::Reset() { XXH3_128bits_reset(&state_->Xxh); }

std::string DigestText(const TDigest& digest) {
  // Room for 32 digits and the terminating null; the zero padding makes each half fill 16 places.
  char text[33];
  std::snprintf(text, sizeof text, "%016llx%016llx", static_cast<unsigned long long>(digest.High),
                static_cast<unsigned long long>(digest.Low));
  return text;
}

}  // namespace rtl
