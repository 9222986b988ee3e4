#include "pack/HuffmanCode.h"

#include <algorithm>

namespace pack {

std::vector<uint8_t> LimitedCodeLengths(const uint32_t* freq, size_t alphabet, unsigned maxLength) {
  std::vector<uint8_t> lengths(alphabet, 0);
  // Symbols by ascending frequency, ties by symbol. The block planner builds
  // codes by the thousand, so counts below 2^16 (any block's) are sorted by
  // two stable passes over their bytes, others as one key each.
  std::vector<uint32_t> leaves;
  leaves.reserve(alphabet);
  uint32_t most = 0;
  for (uint32_t s = 0; s < alphabet; ++s)
    if (freq[s]) leaves.push_back(s), most = std::max(most, freq[s]);
  const size_t m = leaves.size();
  if (m < 2) return lengths;
  if (most < 1u << 16) {
    std::vector<uint32_t> byLow(m);
    uint32_t low[257] = {}, high[257] = {};
    for (uint32_t s : leaves) ++low[(freq[s] & 0xFF) + 1], ++high[(freq[s] >> 8) + 1];
    for (size_t b = 1; b <= 256; ++b) low[b] += low[b - 1], high[b] += high[b - 1];
    for (uint32_t s : leaves) byLow[low[freq[s] & 0xFF]++] = s;
    for (uint32_t s : byLow) leaves[high[freq[s] >> 8]++] = s;
  } else {
    std::vector<uint64_t> keys(m);
    for (size_t i = 0; i < m; ++i) keys[i] = uint64_t{freq[leaves[i]]} << 32 | leaves[i];
    std::sort(keys.begin(), keys.end());
    for (size_t i = 0; i < m; ++i) leaves[i] = static_cast<uint32_t>(keys[i]);
  }

  // Two-queue Huffman: leaves 0..m-1 in order, inner nodes m..2m-2 made in
  // ascending weight.
  std::vector<uint64_t> weight(2 * m - 1);
  std::vector<uint32_t> parent(2 * m - 1);
  for (size_t i = 0; i < m; ++i) weight[i] = freq[leaves[i]];
  size_t nextLeaf = 0, nextInner = m;
  for (size_t k = m; k < 2 * m - 1; ++k) {
    auto pick = [&] { return nextLeaf < m && (nextInner >= k || weight[nextLeaf] <= weight[nextInner]) ? nextLeaf++ : nextInner++; };
    const size_t a = pick(), b = pick();
    weight[k] = weight[a] + weight[b];
    parent[a] = parent[b] = static_cast<uint32_t>(k);
  }
  std::vector<uint32_t> depth(2 * m - 1, 0);
  std::vector<uint32_t> perLength(m + 1, 0);
  for (size_t k = 2 * m - 2; k-- > 0;) depth[k] = depth[parent[k]] + 1;
  uint32_t deepest = 0;
  for (size_t i = 0; i < m; ++i) ++perLength[depth[i]], deepest = std::max(deepest, depth[i]);

  // Lift the codes above the limit: two leaves at the deepest level become one
  // a level up, and a shorter leaf turns into a node over two; the code stays complete.
  for (uint32_t len = deepest; len > maxLength; --len) {
    while (perLength[len] > 0) {
      uint32_t j = len - 2;
      while (perLength[j] == 0) --j;
      perLength[len] -= 2;
      perLength[len - 1] += 1;
      perLength[j + 1] += 2;
      perLength[j] -= 1;
    }
  }
  // The rarest symbols get the longest codes.
  size_t i = 0;
  for (uint32_t len = std::min(deepest, maxLength); len >= 1; --len)
    for (uint32_t n = perLength[len]; n > 0; --n) lengths[leaves[i++]] = static_cast<uint8_t>(len);
  return lengths;
}

std::vector<uint32_t> CanonicalCodes(const std::vector<uint8_t>& lengths) {
  std::vector<uint32_t> codes(lengths.size(), 0);
  constexpr unsigned MaxLength = 16;
  uint32_t count[MaxLength + 1] = {};
  for (uint8_t l : lengths) ++count[l];
  uint32_t next[MaxLength + 2] = {};
  for (unsigned len = 1; len <= MaxLength; ++len) next[len + 1] = (next[len] + count[len]) << 1;
  for (size_t s = 0; s < lengths.size(); ++s)
    if (lengths[s]) codes[s] = next[lengths[s]]++;
  return codes;
}

}  // namespace pack
