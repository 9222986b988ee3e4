#include "pack/Lh5BlockCode.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <queue>

#include "pack/HuffmanCode.h"

namespace pack::lh5 {

namespace {

// Counts the bits a writer would put; header costs are measured with it.
struct TBitCounter {
  uint64_t Count = 0;
  void Put(uint32_t, unsigned bits) { Count += bits; }
};

size_t UsedCount(const std::vector<uint8_t>& lengths) {
  size_t n = lengths.size();
  while (n > 0 && lengths[n - 1] == 0) --n;
  return n;
}

// A small alphabet's lengths: count, then 0..6 in three bits and longer ones
// as 111, (length - 7) one bits and a zero bit; after the zeroRunAfter-th
// length a two-bit count of the zero lengths that follow.
template <class TWriter>
void PutAuxLengths(TWriter& w, const std::vector<uint8_t>& lengths, unsigned countBits, size_t zeroRunAfter) {
  const size_t n = UsedCount(lengths);
  w.Put(static_cast<uint32_t>(n), countBits);
  for (size_t i = 0; i < n;) {
    const unsigned len = lengths[i++];
    if (len < 7)
      w.Put(len, 3);
    else
      w.Put((1u << (len - 3)) - 2, len - 3);
    if (i == zeroRunAfter) {
      uint32_t zeros = 0;
      while (zeros < 3 && i < n && lengths[i] == 0) ++zeros, ++i;
      w.Put(zeros, 2);
    }
  }
}

// The only symbol with a non-zero count, -1 when there is none, -2 when there are more.
int SingleSymbol(const uint32_t* freq, size_t n) {
  int found = -1;
  for (size_t s = 0; s < n; ++s)
    if (freq[s]) {
      if (found >= 0) return -2;
      found = static_cast<int>(s);
    }
  return found;
}

}  // namespace

void TFrequencies::Count(const TSymbol* symbols, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    ++Literal[symbols[i].Symbol];
    if (symbols[i].Symbol >= FirstMatchSymbol) ++Distance[DistanceClass(symbols[i].Distance)];
  }
}

void TFrequencies::Uncount(const TSymbol* symbols, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    --Literal[symbols[i].Symbol];
    if (symbols[i].Symbol >= FirstMatchSymbol) --Distance[DistanceClass(symbols[i].Distance)];
  }
}

void TFrequencies::Add(const TFrequencies& other) {
  for (size_t s = 0; s < LiteralAlphabet; ++s) Literal[s] += other.Literal[s];
  for (size_t k = 0; k < DistanceAlphabet; ++k) Distance[k] += other.Distance[k];
}

void TBitWriter::Append(const TBitWriter& other) {
  const uint8_t* b = other.bytes_.data();
  const size_t n = other.size_;
  size_t i = 0;
  if (count_ == 0) {
    if (size_ + n > bytes_.size()) bytes_.resize(std::max(size_ + n, bytes_.size() * 2));
    std::copy(b, b + n, bytes_.data() + size_);
    size_ += n;
    i = n;
  }
  for (; i + 4 <= n; i += 4)
    Put(static_cast<uint32_t>(b[i]) << 24 | static_cast<uint32_t>(b[i + 1]) << 16 | static_cast<uint32_t>(b[i + 2]) << 8 | b[i + 3], 32);
  for (; i < n; ++i) Put(b[i], 8);
  if (other.count_) Put(static_cast<uint32_t>(other.acc_ & ((uint64_t{1} << other.count_) - 1)), other.count_);
}

void TBitWriter::PadToByte() {
  Put(0, (8 - count_ % 8) % 8);
  while (count_ >= 8) {
    count_ -= 8;
    if (size_ + 1 > bytes_.size()) Grow();
    bytes_[size_++] = static_cast<uint8_t>(acc_ >> count_);
  }
}

TBlockCode::TBlockCode(const TFrequencies& freq) {
  TFrequencies f = freq;
  // libarchive refuses a single-code literal/length table, so a lone symbol
  // gets a partner that never occurs and both take one bit.
  if (const int lone = SingleSymbol(f.Literal, LiteralAlphabet); lone >= 0) f.Literal[lone == 0 ? 1 : 0] = 1;
  literalLengths_ = LimitedCodeLengths(f.Literal, LiteralAlphabet, MaxCodeLength);
  distanceLengths_ = LimitedCodeLengths(f.Distance, DistanceAlphabet, MaxCodeLength);
  const int distance = SingleSymbol(f.Distance, DistanceAlphabet);
  singleDistance_ = distance == -2 ? -1 : std::max(distance, 0);  // without matches any single code will do

  // The literal lengths as items of the code-length alphabet: lengths, single
  // zeros and runs of zeros.
  const size_t n = UsedCount(literalLengths_);
  for (size_t i = 0; i < n;) {
    if (literalLengths_[i] != 0) {
      items_.push_back({static_cast<uint8_t>(literalLengths_[i++] + CodeLengthBias), 0, 0});
      continue;
    }
    size_t zeros = 0;
    while (i < n && literalLengths_[i] == 0) ++zeros, ++i;
    if (zeros <= 2) {
      items_.insert(items_.end(), zeros, {0, 0, 0});
    } else if (zeros < ShortZeroRunBase + 16) {
      items_.push_back({1, ShortZeroRunBits, static_cast<uint16_t>(zeros - ShortZeroRunBase)});
    } else if (zeros < LongZeroRunBase) {  // 19: one, then a run of 18
      items_.push_back({0, 0, 0});
      items_.push_back({1, ShortZeroRunBits, 15});
    } else {
      items_.push_back({2, LongZeroRunBits, static_cast<uint16_t>(zeros - LongZeroRunBase)});
    }
  }
  uint32_t itemFreq[CodeLengthAlphabet] = {};
  for (const auto& it : items_) ++itemFreq[it.Symbol];
  itemLengths_ = LimitedCodeLengths(itemFreq, CodeLengthAlphabet, MaxCodeLength);
  singleItem_ = SingleSymbol(itemFreq, CodeLengthAlphabet);

  TBitCounter counter;
  PutHeader(counter, 0);
  bits_ = counter.Count;
  for (size_t s = 0; s < LiteralAlphabet; ++s) bits_ += uint64_t{f.Literal[s]} * literalLengths_[s];
  for (uint32_t k = 0; k < DistanceAlphabet; ++k)
    bits_ += uint64_t{f.Distance[k]} * (distanceLengths_[k] + DistanceExtraBits(k));
}

void TBlockCode::Put(TBitWriter& w, const TSymbol* symbols, size_t n) const {
  PutHeader(w, static_cast<uint32_t>(n));
  const auto litCodes = CanonicalCodes(literalLengths_);
  const auto distCodes = CanonicalCodes(distanceLengths_);
  for (size_t i = 0; i < n; ++i) {
    const TSymbol s = symbols[i];
    w.Put(litCodes[s.Symbol], literalLengths_[s.Symbol]);
    if (s.Symbol < FirstMatchSymbol) continue;
    const uint32_t k = DistanceClass(s.Distance);
    const uint32_t extra = DistanceExtraBits(k);
    // The class's code, then the distance's bits below its leading one.
    w.Put(distCodes[k] << extra | (s.Distance & ((1u << extra) - 1)), distanceLengths_[k] + extra);
  }
}

template <class TWriter>
void TBlockCode::PutHeader(TWriter& w, uint32_t symbolCount) const {
  w.Put(symbolCount & 0xFFFF, BlockSizeBits);
  if (singleItem_ >= 0)
    w.Put(0, CodeLengthCountBits), w.Put(static_cast<uint32_t>(singleItem_), CodeLengthCountBits);
  else
    PutAuxLengths(w, itemLengths_, CodeLengthCountBits, CodeLengthZeroRunAfter);
  const auto itemCodes = CanonicalCodes(itemLengths_);
  w.Put(static_cast<uint32_t>(UsedCount(literalLengths_)), LiteralCountBits);
  for (const auto& it : items_) {
    w.Put(itemCodes[it.Symbol], itemLengths_[it.Symbol]);
    w.Put(it.Extra, it.ExtraBits);
  }
  if (singleDistance_ >= 0)
    w.Put(0, DistanceCountBits), w.Put(static_cast<uint32_t>(singleDistance_), DistanceCountBits);
  else
    PutAuxLengths(w, distanceLengths_, DistanceCountBits, 0);
}

namespace {

// Blocks are planned in units of this many symbols; below 4 units a block is not cut by cost.
constexpr uint32_t Unit = 1024;
constexpr uint32_t Kinds = LiteralAlphabet + DistanceAlphabet;

// f * log2(f) for the counts a block can hold.
const std::vector<float>& FLogTable() {
  static const std::vector<float> table = [] {
    std::vector<float> t(MaxBlockSymbols + 1, 0.0f);
    for (uint32_t f = 2; f <= MaxBlockSymbols; ++f) t[f] = static_cast<float>(f * std::log2(static_cast<double>(f)));
    return t;
  }();
  return table;
}

// Starts with one block per unit and merges, again and again, the two
// neighbours whose merging saves the most, while anything is saved and the
// merged block stays within the limit.
class TPlanner {
 public:
  TPlanner(const TSymbol* symbols, size_t n, uint32_t maxBlock)
      : n_(n), maxBlock_(maxBlock), units_((n + Unit - 1) / Unit), cum_((units_ + 1) * Kinds, 0), flog_(FLogTable()) {
    uint32_t running[Kinds] = {};
    for (size_t u = 0; u < units_; ++u) {
      const size_t end = std::min(n, (u + 1) * Unit);
      for (size_t i = u * Unit; i < end; ++i) {
        ++running[symbols[i].Symbol];
        if (symbols[i].Symbol >= FirstMatchSymbol) ++running[LiteralAlphabet + DistanceClass(symbols[i].Distance)];
      }
      std::copy(running, running + Kinds, cum_.begin() + static_cast<ptrdiff_t>((u + 1) * Kinds));
    }
  }

  std::vector<uint32_t> Plan() {
    // Blocks are unit ranges [start[b], start[next[b]]), linked left to right.
    const size_t k = units_;
    std::vector<size_t> next(k), prev(k), version(k, 0);
    std::vector<double> cost(k);
    std::vector<size_t> end(k);
    for (size_t b = 0; b < k; ++b) next[b] = b + 1, prev[b] = b - 1, end[b] = b + 1, cost[b] = Estimate(b, b + 1);
    struct TCandidate {
      double Gain;
      size_t Left;
      size_t Version;
      bool operator<(const TCandidate& o) const { return Gain < o.Gain || (Gain == o.Gain && Left > o.Left); }
    };
    std::priority_queue<TCandidate> queue;
    std::vector<double> merged(k, 0);
    auto offer = [&](size_t left) {
      ++version[left];
      const size_t right = next[left];
      if (right >= k || At(end[right]) - At(left) > maxBlock_) return;
      merged[left] = Estimate(left, end[right]);
      queue.push({cost[left] + cost[right] - merged[left], left, version[left]});
    };
    for (size_t b = 0; b + 1 < k; ++b) offer(b);
    while (!queue.empty()) {
      const TCandidate c = queue.top();
      queue.pop();
      if (c.Version != version[c.Left]) continue;
      if (c.Gain <= 0) break;
      const size_t left = c.Left, right = next[left];
      end[left] = end[right];
      cost[left] = merged[left];
      next[left] = next[right];
      if (next[left] < k) prev[next[left]] = left;
      ++version[right];
      offer(left);
      if (left > 0) offer(prev[left]);
    }
    std::vector<uint32_t> sizes;
    for (size_t b = 0; b < k; b = next[b]) sizes.push_back(static_cast<uint32_t>(At(end[b]) - At(b)));
    return sizes;
  }

 private:
  size_t At(size_t unit) const { return std::min(n_, unit * Unit); }
  const uint32_t* Cum(size_t unit) const { return cum_.data() + unit * Kinds; }

  double FLog(uint64_t f) const {
    return f <= MaxBlockSymbols ? flog_[f] : static_cast<double>(f) * std::log2(static_cast<double>(f));
  }

  // The entropy of the symbols of units a..b plus a rough header, in bits.
  double Estimate(size_t a, size_t b) const {
    const uint32_t* lo = Cum(a);
    const uint32_t* hi = Cum(b);
    uint64_t literals = 0, distances = 0;
    double sum = 0;
    uint32_t usedLiterals = 0, usedDistances = 0;
    for (uint32_t k = 0; k < LiteralAlphabet; ++k)
      if (const uint32_t f = hi[k] - lo[k]) sum += FLog(f), literals += f, ++usedLiterals;
    for (uint32_t k = LiteralAlphabet; k < Kinds; ++k)
      if (const uint32_t f = hi[k] - lo[k]) sum += FLog(f), distances += f, ++usedDistances;
    return FLog(literals) + FLog(distances) - sum + HeaderBase + HeaderPerLiteral * usedLiterals +
           HeaderPerDistance * usedDistances;
  }

  static constexpr double HeaderBase = 130, HeaderPerLiteral = 3.5, HeaderPerDistance = 3;

  size_t n_;
  uint32_t maxBlock_;
  size_t units_;
  std::vector<uint32_t> cum_;  // per unit boundary, the counts of every kind before it
  const std::vector<float>& flog_;
};

}  // namespace

void Prices(const TFrequencies& freq, uint32_t* literal, uint32_t* distance) {
  auto price = [](const uint32_t* f, size_t n, uint32_t* out) {
    uint64_t total = 0;
    for (size_t s = 0; s < n; ++s) total += f[s];
    const double all = std::log2(static_cast<double>(std::max<uint64_t>(total, 1)));
    const double absent = std::min(all, double{MaxCodeLength}) + 2;
    for (size_t s = 0; s < n; ++s) {
      const double bits = f[s] ? std::clamp(all - std::log2(static_cast<double>(f[s])), 1.0, double{MaxCodeLength}) : absent;
      out[s] = static_cast<uint32_t>(std::lround(bits * PriceScale));
    }
  };
  price(freq.Literal, LiteralAlphabet, literal);
  price(freq.Distance, DistanceAlphabet, distance);
  // A lone distance class is sent in the header and takes no bits per match.
  if (const int lone = SingleSymbol(freq.Distance, DistanceAlphabet); lone >= 0) distance[lone] = 0;
  for (uint32_t k = 0; k < DistanceAlphabet; ++k) distance[k] += DistanceExtraBits(k) * PriceScale;
}

std::vector<uint32_t> PlanBlocks(const TSymbol* symbols, size_t n, uint32_t maxBlock) {
  std::vector<uint32_t> sizes;
  if (n == 0) return sizes;
  maxBlock = std::clamp<uint32_t>(maxBlock, 1, MaxBlockSymbols);
  if (maxBlock < 4 * Unit || n <= 2 * Unit) {
    for (size_t done = 0; done < n; done += maxBlock) sizes.push_back(static_cast<uint32_t>(std::min<size_t>(maxBlock, n - done)));
    return sizes;
  }
  return TPlanner(symbols, n, maxBlock).Plan();
}


void RefineBlocks(const TSymbol* symbols, std::vector<uint32_t>& sizes, uint32_t maxBlock) {
  // Cuts move by halving steps, from this many symbols down to an eighth of it.
  constexpr int64_t Widest = 1024;
  // A cut that keeps moving is left after this many moves.
  constexpr int MaxMoves = 8;
  if (sizes.size() < 2) return;
  int moves = 0;
  TFrequencies left, right;
  left.Count(symbols, sizes[0]);
  size_t at = 0;  // where block b begins
  for (size_t b = 0; b + 1 < sizes.size();) {
    const TSymbol* const s = symbols + at;
    const int64_t l = sizes[b], r = sizes[b + 1];
    right = {};
    right.Count(s + l, static_cast<size_t>(r));
    const uint64_t now = TBlockCode(left).Bits() + TBlockCode(right).Bits();
    if (l + r <= maxBlock) {
      TFrequencies both = left;
      both.Add(right);
      if (TBlockCode(both).Bits() < now) {
        left = both;
        sizes[b] = static_cast<uint32_t>(l + r);
        sizes.erase(sizes.begin() + static_cast<ptrdiff_t>(b) + 1);
        continue;
      }
    }
    // Bits of the two blocks with the cut shift symbols later (earlier when negative).
    auto cost = [&](int64_t shift, TFrequencies& a, TFrequencies& c) {
      a = left, c = right;
      if (shift > 0) a.Count(s + l, static_cast<size_t>(shift)), c.Uncount(s + l, static_cast<size_t>(shift));
      if (shift < 0) c.Count(s + l + shift, static_cast<size_t>(-shift)), a.Uncount(s + l + shift, static_cast<size_t>(-shift));
      return TBlockCode(a).Bits() + TBlockCode(c).Bits();
    };
    uint64_t best = now;
    int64_t bestShift = 0;
    TFrequencies a, c;
    for (int64_t step = Widest; step >= Widest / 8; step /= 2)
      for (const int64_t shift : {bestShift - step, bestShift + step}) {
        if (l + shift < 1 || r - shift < 1 || l + shift > maxBlock || r - shift > maxBlock) continue;
        if (const uint64_t bits = cost(shift, a, c); bits < best) best = bits, bestShift = shift;
      }
    sizes[b] = static_cast<uint32_t>(l + bestShift);
    sizes[b + 1] = static_cast<uint32_t>(r - bestShift);
    if (bestShift != 0) cost(bestShift, left, right);
    // A cut that went far may have further to go.
    if ((bestShift >= Widest || bestShift <= -Widest) && ++moves < MaxMoves) continue;
    moves = 0;
    at += sizes[b];
    left = right;
    ++b;
  }
}

}  // namespace pack::lh5
