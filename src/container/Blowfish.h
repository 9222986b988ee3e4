// The Blowfish block cipher that enciphered payloads use: 8-byte blocks, each on
// its own, with the two 32-bit halves read little-endian. One object holds one
// expanded key; it is wiped when the object goes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace container {

class TBlowfish {
 public:
  // Words in the subkey array and the four substitution tables together.
  static constexpr int CipherTableSize = 1058;
  // Subkeys P[0..33]: room for 32 rounds.
  static constexpr int PArraySize = 34;

  // Starts from the initial table (ResetCipher).
  TBlowfish();
  // Wipes the expanded key.
  ~TBlowfish();
  TBlowfish(const TBlowfish&) = delete;
  TBlowfish& operator=(const TBlowfish&) = delete;

  // RoundCount 16 and the table as the digits of pi give it.
  void ResetCipher();
  // Expands keyLength bytes of key (used cyclically) for rounds rounds (only the
  // low 8 bits count: 2..32 rounded up to even, anything else 16). Returns false
  // when a substitution table holds one value twice (a weak key); the table
  // stays expanded either way. Raises rtl::Exception for a keyLength of 0.
  bool SetupKey(const unsigned char* key, uint8_t keyLength, int32_t rounds);
  // SetupKey with the string's bytes, its length modulo 256 and 16 rounds.
  bool SetupKeyFromString(const std::string& key);

  // Enciphers one block given as its two halves.
  void EncryptBlock(uint32_t& left, uint32_t& right) const;
  // Deciphers one block given as its two halves.
  void DecryptBlock(uint32_t& left, uint32_t& right) const;
  // Deciphers every whole 8-byte block of buffer in place; the last size mod 8
  // bytes stay as they are.
  void DecryptBuffer(unsigned char* buffer, size_t size) const;
  // Enciphers every whole 8-byte block of buffer in place, the inverse of DecryptBuffer.
  void EncryptBuffer(unsigned char* buffer, size_t size) const;

  int32_t RoundCount() const { return roundCount_; }
  // The subkeys followed by S0..S3, as the key setup left them.
  const uint32_t* CipherTable() const { return table_; }

 private:
  bool HasWeakSBox() const;
  uint32_t table_[CipherTableSize];
  int32_t roundCount_;
};

}  // namespace container
