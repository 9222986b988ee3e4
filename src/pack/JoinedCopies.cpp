#include "pack/JoinedCopies.h"

#include <cmath>
#include <utility>

namespace pack::build {

std::vector<TOverwrite> JoinCopies(std::vector<TPiece>& pieces, const TReadBytes& readNew, const TReadBytes& readOld,
                                   double ratio) {
  // Equal bytes between two differing ones are written along with them when
  // they cost less than a record of their own.
  const auto bridge = static_cast<uint32_t>(std::ceil((WriteCost + RecordTimeCost) / ratio));
  const double kept = AppendCost + CopyCost + 2 * RecordTimeCost;
  std::vector<TPiece> out;
  out.reserve(pieces.size());
  std::vector<TOverwrite> writes;
  std::vector<unsigned char> was, now;
  std::vector<TRange> runs;
  for (size_t k = 0; k < pieces.size();) {
    out.push_back(pieces[k++]);
    if (out.back().Source == NoSource || out.back().Staged) continue;
    while (k + 1 < pieces.size()) {
      TPiece& joined = out.back();
      const TPiece& literal = pieces[k];
      const TPiece& next = pieces[k + 1];
      if (literal.Source != NoSource || next.Source != joined.Source || next.Staged ||
          uint64_t{next.Offset} != uint64_t{joined.Offset} + joined.Length + literal.Length)
        break;
      was.resize(literal.Length), now.resize(literal.Length);
      readOld(joined.Offset + joined.Length, literal.Length, was.data());
      readNew(literal.Offset, literal.Length, now.data());
      runs.clear();
      for (uint32_t i = 0; i < literal.Length; ++i) {
        if (was[i] == now[i]) continue;
        if (!runs.empty() && i - (runs.back().Offset + runs.back().Length) < bridge)
          runs.back().Length = i + 1 - runs.back().Offset;
        else
          runs.push_back({i, 1});
      }
      double cost = 0;
      for (const TRange& r : runs) cost += WriteCost + RecordTimeCost + r.Length * ratio;
      if (cost >= kept + literal.Length * ratio) break;
      for (const TRange& r : runs) writes.push_back({out.size() - 1, literal.Offset + r.Offset, r.Length});
      joined.Length += literal.Length + next.Length;
      k += 2;
    }
  }
  pieces = std::move(out);
  return writes;
}

}  // namespace pack::build
