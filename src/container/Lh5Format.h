// The constants of the -lh5- method that the decoder and the encoder share:
// window, match lengths, the three alphabets and how their tables are sent.
#pragma once

#include <cstdint>

namespace container::lh5 {

// The dictionary: a match reaches at most this many bytes back.
inline constexpr uint32_t WindowSize = 8192;
inline constexpr uint32_t MaxDistance = WindowSize - 1;  // a distance D copies from D + 1 bytes back
inline constexpr uint32_t MinMatch = 3;
inline constexpr uint32_t MaxMatch = 256;
inline constexpr uint32_t MaxCodeLength = 16;

// Literal/length alphabet: 0..255 literals, 256..509 matches of (symbol - 253) bytes.
inline constexpr uint32_t LiteralAlphabet = 510;
inline constexpr uint32_t FirstMatchSymbol = 256;
inline constexpr uint32_t MatchSymbolBias = FirstMatchSymbol - MinMatch;
inline constexpr uint32_t LiteralCountBits = 9;

// Code-length alphabet: 0 one zero length, 1 a run of 3..18 zeros, 2 a run of 20..531 zeros,
// 3..18 the lengths 1..16.
inline constexpr uint32_t CodeLengthAlphabet = 19;
inline constexpr uint32_t CodeLengthCountBits = 5;
inline constexpr uint32_t CodeLengthZeroRunAfter = 3;  // a 2-bit run of zero lengths follows the third
inline constexpr uint32_t ShortZeroRunBits = 4, ShortZeroRunBase = 3;
inline constexpr uint32_t LongZeroRunBits = 9, LongZeroRunBase = 20;
inline constexpr uint32_t CodeLengthBias = 2;

// Distance alphabet: class K covers 2^(K-1) .. 2^K - 1 with K - 1 extra bits; class 0 is 0.
inline constexpr uint32_t DistanceAlphabet = 14;
inline constexpr uint32_t DistanceCountBits = 4;

inline constexpr uint32_t BlockSizeBits = 16;  // symbols in a block; 0 stands for 65536
inline constexpr uint32_t MaxBlockSymbols = 65536;

}  // namespace container::lh5
