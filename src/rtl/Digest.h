// Content digests for payload entries and game files: XXH3-128 from Debian's
// xxHash, header-only, so the installer and the tool hash alike on every host.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace rtl {

// A 128-bit XXH3 digest; stored little-endian, Low first, in every format that holds one.
struct TDigest {
  uint64_t Low = 0;
  uint64_t High = 0;
  friend bool operator==(const TDigest&, const TDigest&) = default;
};

// The digest of one block of bytes. Never raises.
TDigest DigestOf(const void* data, size_t size);

// Digests bytes that arrive in pieces; the result equals DigestOf of the pieces joined.
class TDigester {
 public:
  TDigester();
  ~TDigester();
  TDigester(const TDigester&) = delete;
  TDigester& operator=(const TDigester&) = delete;

  // Adds the next piece. Never raises.
  void Update(const void* data, size_t size);
  // The digest of everything added so far; more may be added afterwards.
  TDigest Digest() const;
  // Starts again as if new.
  void Reset();

 private:
  struct TState;
  std::unique_ptr<TState> state_;
};

// The digest as 32 lower-case hexadecimal digits, High first, as xxhsum prints it.
std::string DigestText(const TDigest& digest);

}  // namespace rtl
