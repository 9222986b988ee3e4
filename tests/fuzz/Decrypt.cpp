// DecryptStream with arbitrary keys and bodies, checked against the cipher
// deciphering a copy: a refused key leaves the body alone, an unusable key or
// padding count raises the system's error, and otherwise exactly the padding
// the last byte counts is stripped. Bodies enciphered by the packer must come
// back unchanged.
#include <algorithm>
#include <cstring>
#include <vector>

#include "container/Blowfish.h"
#include "container/Decrypt.h"
#include "pack/Encrypt.h"
#include "FuzzSupport.h"

namespace {

// Keys of every length the setup folds differently: up to and past 256 bytes.
constexpr size_t MaxKeyLength = 300;

void ArbitraryBody(const std::string& key, const std::string& body) {
  rtl::TMemoryStream stream;
  fuzz::Fill(stream, body);

  std::vector<unsigned char> expected(body.begin(), body.end());
  bool keyUsable = false, keyAccepted = false;
  if (!body.empty() && key.size() % 256 != 0) {
    keyUsable = true;
    container::TBlowfish cipher;
    keyAccepted = cipher.SetupKeyFromString(key);
    if (keyAccepted) cipher.DecryptBuffer(expected.data(), expected.size());
  }

  bool raised = false;
  try {
    container::DecryptStream(stream, key);
  } catch (const rtl::Exception&) {
    raised = true;
  }

  if (body.empty() || (keyUsable && !keyAccepted)) {
    FUZZ_CHECK(!raised);
    FUZZ_CHECK(fuzz::Contents(stream) == body);
    return;
  }
  if (!keyUsable) {
    FUZZ_CHECK(raised);
    FUZZ_CHECK(fuzz::Contents(stream) == body);
    return;
  }
  const size_t padding = size_t{expected.back()} + 1;
  if (padding > expected.size()) {
    // The size cannot go negative: the body stays deciphered at its full size.
    FUZZ_CHECK(raised);
  } else {
    FUZZ_CHECK(!raised);
    expected.resize(expected.size() - padding);
    FUZZ_CHECK(stream.Position() == stream.Size());
  }
  FUZZ_CHECK(static_cast<size_t>(stream.Size()) == expected.size());
  FUZZ_CHECK(expected.empty() || std::memcmp(stream.Memory(), expected.data(), expected.size()) == 0);
}

void RoundTrip(const std::string& key, const std::string& body) {
  rtl::TMemoryStream stream;
  fuzz::Fill(stream, body);
  try {
    pack::EncryptStream(stream, key);
  } catch (const rtl::Exception&) {
    return;  // a key the reader could not use; the packer refuses it
  }
  FUZZ_CHECK(stream.Size() % 8 == 0 && stream.Size() > static_cast<int64_t>(body.size()));
  container::DecryptStream(stream, key);
  FUZZ_CHECK(fuzz::Contents(stream) == body);
}

}  // namespace

// Input: two bytes holding the round-trip flag (bit 0) and the key's length
// (the other 15 bits, modulo 301), the key, then the body.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const bool roundTrip = (data[0] & 1) != 0;
  const size_t keyLength = std::min<size_t>((data[0] >> 1 | size_t{data[1]} << 7) % (MaxKeyLength + 1), size - 2);
  const std::string key(reinterpret_cast<const char*>(data) + 2, keyLength);
  const std::string body(reinterpret_cast<const char*>(data) + 2 + keyLength, size - 2 - keyLength);
  if (roundTrip)
    RoundTrip(key, body);
  else
    ArbitraryBody(key, body);
  return 0;
}
