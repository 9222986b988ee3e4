#include "pack/Lh5Encoder.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <future>
#include <limits>
#include <mutex>
#include <thread>

#include "pack/Lh5BlockCode.h"
#include "pack/Lh5MatchFinder.h"
#include "rtl/Exception.h"
#include "rtl/LittleEndian.h"

namespace pack {

namespace {

using namespace lh5;

// A segment's stream. Its first and last coded blocks are held back as
// symbols: a block may go on across the segment's end (one header fewer)
// where that is cheaper, which only the writer, seeing both neighbours, can
// tell. Head is empty when the segment begins with plain bytes, Tail when it
// ends with them or has a single coded block (which is then Head).
struct TSegmentOutput {
  std::vector<TSymbol> Head;
  TBitWriter Body;
  std::vector<TSymbol> Tail;
  bool Restart = false;  // it has no history, and no block it holds may join the one before
  uint64_t Input = 0;    // its first byte's offset in the input
};

// One segment: data[0 .. start) is the history its matches may reach into,
// data[start .. end) the bytes it encodes.
class TSegmentCoder {
 public:
  TSegmentCoder(const uint8_t* data, size_t start, size_t end, const TLh5Options& options)
      : data_(data), start_(start), end_(end), options_(options) {}

  TSegmentOutput Encode() {
    TSegmentOutput result;
    TBitWriter& out = result.Body;
    if (end_ == start_) return result;
    CollectMatches();
    std::vector<TSymbol> symbols, next;
    symbols.reserve((end_ - start_) / 2);
    LazyParse(start_, end_, symbols);
    const uint32_t maxBlock = std::clamp<uint32_t>(options_.MaxBlockSymbols, 1, MaxBlockSymbols);
    // Each pass cuts the last parse into blocks and parses every block again
    // by the prices of its symbols. Where a pass saved little the next one
    // would save less still (on data that hardly compresses, nothing): the
    // codes of the last parse are then written, or of the one before where
    // the last came out larger (its prices are averages that can mislead).
    uint32_t literal[LiteralAlphabet], distance[DistanceAlphabet];
    std::vector<uint32_t> sizes, lastSizes;
    std::vector<TBlockCode> codes, lastCodes;
    std::vector<TFrequencies> freqs;
    uint64_t lastBits = std::numeric_limits<uint64_t>::max();
    for (uint32_t pass = 0;; ++pass) {
      sizes = PlanBlocks(symbols.data(), symbols.size(), maxBlock);
      // The plan's estimate is rough; after a parse by price the cuts are
      // worth moving by the blocks' real sizes.
      if (pass > 0) RefineBlocks(symbols.data(), sizes, maxBlock);
      codes.clear();
      freqs.clear();
      uint64_t bits = 0;
      const TSymbol* block = symbols.data();
      for (uint32_t size : sizes) {
        TFrequencies& freq = freqs.emplace_back();
        freq.Count(block, size);
        bits += codes.emplace_back(freq).Bits();
        block += size;
      }
      // Data that hardly shrinks with the lazy parse's codes (already
      // compressed) gains next to nothing from a parse by price.
      if (pass == 0 && bits > (end_ - start_) * 8 - (end_ - start_) * 8 / HardlyShrinks) break;
      if (pass >= 1 && bits >= lastBits) {
        symbols.swap(next), sizes.swap(lastSizes), codes.swap(lastCodes);
        break;
      }
      if (pass == options_.Passes || (pass >= 1 && bits > lastBits - lastBits / WorthAnotherPass)) break;
      lastBits = bits;
      next.clear();
      size_t pos = start_;
      block = symbols.data();
      for (size_t b = 0; b < sizes.size(); ++b) {
        size_t blockEnd = pos;
        for (const TSymbol* stop = block + sizes[b]; block < stop; ++block)
          blockEnd += block->Symbol < FirstMatchSymbol ? 1 : block->Symbol - MatchSymbolBias;
        Prices(freqs[b], literal, distance);
        PriceParse(pos, blockEnd, literal, distance, next);
        pos = blockEnd;
      }
      symbols.swap(next);
      lastSizes.swap(sizes), lastCodes.swap(codes);
    }
    // A block whose codes save less than their own description is sent as
    // plain bytes: every byte a literal of 8 bits, under a header of a few
    // bytes. Neighbours sent so are joined into blocks as large as allowed.
    static const TBlockCode flat = [] {
      TFrequencies f;
      std::fill(f.Literal, f.Literal + FirstMatchSymbol, 1u);
      return TBlockCode(f);
    }();
    const uint64_t flatHeader = flat.Bits() - FirstMatchSymbol * 8;
    std::vector<TSymbol> plain;
    size_t plainFrom = start_;
    auto putPlain = [&](size_t to) {
      for (size_t p = plainFrom; p < to;) {
        const size_t n = std::min<size_t>(maxBlock, to - p);
        plain.resize(n);
        for (size_t i = 0; i < n; ++i) plain[i] = {data_[p + i], 0};
        flat.Put(out, plain.data(), n);
        p += n;
      }
    };
    const TSymbol* block = symbols.data();
    size_t pos = start_;
    for (size_t b = 0; b < sizes.size(); ++b) {
      const TSymbol* const stop = block + sizes[b];
      size_t bytes = 0;
      for (const TSymbol* at = block; at < stop; ++at)
        bytes += at->Symbol < FirstMatchSymbol ? 1 : at->Symbol - MatchSymbolBias;
      if (bytes < MinPlainBlock ||
          flatHeader * ((bytes + maxBlock - 1) / maxBlock) + uint64_t{8} * bytes >= codes[b].Bits()) {
        putPlain(pos);
        if (b == 0)
          result.Head.assign(block, stop);
        else if (b + 1 == sizes.size())
          result.Tail.assign(block, stop);
        else
          codes[b].Put(out, block, sizes[b]);
        plainFrom = pos + bytes;
      }
      block = stop;
      pos += bytes;
    }
    putPlain(pos);
    return result;
  }

 private:
  // The matches at every position of the segment; inside a match of the nice
  // length the positions are only entered, and have none.
  void CollectMatches() {
    const uint32_t nice = std::clamp<uint32_t>(options_.NiceLength, MinMatch, MaxMatch);
    TMatchFinder finder(data_, end_, options_.MaxChain, nice);
    for (size_t p = start_ > WindowSize ? start_ - WindowSize : 0; p < start_; ++p) finder.Skip(p);
    const size_t n = end_ - start_;
    first_.resize(n + 1);
    longStarts_.clear();
    matches_.resize(n + MaxMatch);
    uint32_t used = 0;
    for (size_t p = start_; p < end_;) {
      first_[p - start_] = used;
      if (used + MaxMatch > matches_.size()) matches_.resize(matches_.size() * 2);
      const TMatch* const found = &matches_[used];
      const size_t count = finder.Find(p, &matches_[used]);
      used += static_cast<uint32_t>(count);
      if (count > 0 && found[count - 1].Length >= nice) {
        longStarts_.push_back(p);
        const size_t stop = p + found[count - 1].Length;
        for (++p; p < stop; ++p) {
          first_[p - start_] = used;
          finder.Skip(p);
        }
      } else {
        ++p;
      }
    }
    first_[n] = used;
    longStarts_.push_back(end_);
  }

  // The longest match at p that ends by e (Length 0 when there is none).
  TMatch Longest(size_t p, size_t e) const {
    const uint32_t a = first_[p - start_], b = first_[p - start_ + 1];
    if (a == b) return {0, 0};
    TMatch m = matches_[b - 1];
    if (m.Length > e - p) m.Length = static_cast<uint16_t>(e - p);
    if (m.Length < MinMatch) m.Length = 0;
    return m;
  }

  // The first prices come from this parse: the longest match, unless the next
  // position has a longer one.
  void LazyParse(size_t s, size_t e, std::vector<TSymbol>& out) const {
    size_t nextLong = 0;
    for (size_t p = s; p < e;) {
      TMatch m = Longest(p, e);
      // A match that runs into a long match's first bytes would land where
      // no matches were searched: it ends where the long one begins.
      while (longStarts_[nextLong] <= p) ++nextLong;
      if (m.Length > 0 && p + m.Length > longStarts_[nextLong]) {
        const size_t cut = longStarts_[nextLong] - p;
        m.Length = cut < MinMatch ? 0 : static_cast<uint16_t>(cut);
      }
      if (m.Length == 0 || (p + 1 < e && Longest(p + 1, e).Length > m.Length)) {
        out.push_back({data_[p], 0});
        ++p;
        continue;
      }
      out.push_back({static_cast<uint16_t>(m.Length + MatchSymbolBias), m.Distance});
      p += m.Length;
    }
  }

  // The cheapest path through data[s .. e) by the prices: every literal and
  // every length of every match found, each length at its nearest distance.
  void PriceParse(size_t s, size_t e, const uint32_t* literal, const uint32_t* distance, std::vector<TSymbol>& out) {
    const size_t n = e - s;
    price_.assign(n + 1, Unreached);
    choice_.resize(n + 1);
    price_[0] = 0;
    const uint32_t* const lengthPrice = literal + MatchSymbolBias;
    for (size_t i = 0; i < n; ++i) {
      const int32_t base = price_[i];
      const size_t p = s + i;
      const int32_t viaLiteral = base + static_cast<int32_t>(literal[data_[p]]);
      if (viaLiteral < price_[i + 1]) price_[i + 1] = viaLiteral, choice_[i + 1] = 1;
      uint32_t done = MinMatch - 1;
      const size_t room = n - i;
      for (uint32_t k = first_[p - start_], kEnd = first_[p - start_ + 1]; k < kEnd && done < room; ++k) {
        const TMatch m = matches_[k];
        const uint32_t top = static_cast<uint32_t>(std::min<size_t>(m.Length, room));
        Relax(&price_[i], &choice_[i], done + 1, top, base + static_cast<int32_t>(distance[DistanceClass(m.Distance)]),
              lengthPrice, static_cast<uint32_t>(m.Distance) << 16);
        done = top;
      }
    }
    const size_t first = out.size();
    for (size_t i = n; i > 0;) {
      const uint32_t c = choice_[i];
      const uint32_t length = c & 0xFFFF;
      out.push_back(length == 1 ? TSymbol{data_[s + i - 1], 0}
                                : TSymbol{static_cast<uint16_t>(length + MatchSymbolBias), static_cast<uint16_t>(c >> 16)});
      i -= length;
    }
    std::reverse(out.begin() + static_cast<ptrdiff_t>(first), out.end());
  }

  // Lengths from..to of one match: the positions they reach take the match
  // where it is cheaper than what they had. Written without branches so that
  // the compiler can do several lengths at once.
  static void Relax(int32_t* __restrict price, uint32_t* __restrict choice, uint32_t from, uint32_t to, int32_t base,
                    const uint32_t* __restrict lengthPrice, uint32_t tag) {
    for (uint32_t len = from; len <= to; ++len) {
      const int32_t c = base + static_cast<int32_t>(lengthPrice[len]);
      const bool better = c < price[len];
      price[len] = better ? c : price[len];
      choice[len] = better ? (tag | len) : choice[len];
    }
  }

  static constexpr int32_t Unreached = std::numeric_limits<int32_t>::max();
  // A further pass is made when the last one saved at least 1/3000 of the bits.
  static constexpr uint64_t WorthAnotherPass = 3000;
  // Bytes a plain block needs at least: libarchive fails on a plain block
  // of one byte that ends the stream, and a few bytes gain nothing anyway.
  static constexpr size_t MinPlainBlock = 16;
  // The lazy parse is kept when it saves less than 1/50 of the bytes.
  static constexpr uint64_t HardlyShrinks = 50;

  const uint8_t* data_;
  size_t start_, end_;
  const TLh5Options& options_;
  std::vector<TMatch> matches_;
  std::vector<size_t> longStarts_;  // where a match of the nice length begins, ascending, then end_
  std::vector<uint32_t> first_;  // per position (and one past the end): its first match in matches_
  std::vector<int32_t> price_;
  std::vector<uint32_t> choice_;  // per position, how the cheapest path arrives: the length (1: a literal), the distance << 16
};

TSegmentOutput EncodeSegment(const uint8_t* data, size_t start, size_t end, const TLh5Options& options) {
  return TSegmentCoder(data, start, end, options).Encode();
}

// Writes the segments' streams in order, joining a held-back block with the
// next segment's first one where the joined block costs less.
class TSegmentJoiner {
 public:
  explicit TSegmentJoiner(uint32_t maxBlock) : maxBlock_(std::clamp<uint32_t>(maxBlock, 1, MaxBlockSymbols)) {}

  void Take(TSegmentOutput& segment, TBitWriter& out) {
    if (!segment.Head.empty()) {
      TFrequencies head;
      head.Count(segment.Head.data(), segment.Head.size());
      if (!carry_.empty() && carry_.size() + segment.Head.size() <= maxBlock_) {
        TFrequencies both = carryFreq_;
        both.Add(head);
        if (TBlockCode(both).Bits() < TBlockCode(carryFreq_).Bits() + TBlockCode(head).Bits()) {
          carry_.insert(carry_.end(), segment.Head.begin(), segment.Head.end());
          carryFreq_ = both;
          head = {};
          segment.Head.clear();
        }
      }
      if (!segment.Head.empty()) {
        Flush(out);
        carry_.swap(segment.Head);
        carryFreq_ = head;
      }
    }
    if (segment.Body.BitCount() == 0 && segment.Tail.empty()) return;
    Flush(out);
    out.Append(segment.Body);
    carry_.swap(segment.Tail);
    carryFreq_ = {};
    carryFreq_.Count(carry_.data(), carry_.size());
  }

  // Writes the block held back, if any.
  void Flush(TBitWriter& out) {
    if (carry_.empty()) return;
    TBlockCode(carryFreq_).Put(out, carry_.data(), carry_.size());
    carry_.clear();
    carryFreq_ = {};
  }

 private:
  uint32_t maxBlock_;
  std::vector<TSymbol> carry_;
  TFrequencies carryFreq_;
};

}  // namespace

// Bytes of working memory per input byte of a segment in work: matches,
// prices, paths, symbols and the copy of the input.
constexpr uint64_t SegmentMemory = 24;

// Segments taken in by the encoder but not yet written out, per thread. The
// oldest one may take longer than those after it (text beside data already
// compressed): while it runs, the threads go on with the next ones.
constexpr size_t SegmentsAheadPerThread = 4;

struct TLh5Encoder::TImpl {
  TSink Sink;
  TLh5Options Options;
  uint32_t Threads = 1;
  size_t SegmentSize = 0;
  std::vector<uint8_t> Pending;  // up to a window of history, then the segment being filled
  size_t History = 0;
  std::deque<std::future<TSegmentOutput>> Running;  // in input order
  std::unique_ptr<TSegmentJoiner> Joiner;
  TBitWriter Out;
  uint64_t SunkBits = 0;   // handed to the sink
  uint64_t Launched = 0;   // input bytes handed to segments
  size_t RestartSpacing = 0;
  std::vector<container::TRestartPoint> Restarts;

  // The segments waiting for a thread, oldest first.
  struct TJob {
    std::shared_ptr<std::vector<uint8_t>> Buffer;
    size_t Start;
    bool Restart;
    uint64_t Input;
    std::promise<TSegmentOutput> Done;
  };
  std::mutex Lock;
  std::condition_variable Wake;
  std::deque<TJob> Queue;
  bool Stopping = false;
  std::vector<std::thread> Workers;

  ~TImpl() {
    {
      std::lock_guard<std::mutex> hold(Lock);
      Stopping = true;
      Queue.clear();
    }
    Wake.notify_all();
    for (auto& worker : Workers) worker.join();
  }

  void Work() {
    for (;;) {
      TJob job;
      {
        std::unique_lock<std::mutex> hold(Lock);
        Wake.wait(hold, [&] { return Stopping || !Queue.empty(); });
        if (Stopping) return;
        job = std::move(Queue.front());
        Queue.pop_front();
      }
      try {
        TSegmentOutput output = EncodeSegment(job.Buffer->data(), job.Start, job.Buffer->size(), Options);
        output.Restart = job.Restart;
        output.Input = job.Input;
        job.Buffer.reset();  // the input goes as soon as it is encoded
        job.Done.set_value(std::move(output));
      } catch (...) {
        job.Done.set_exception(std::current_exception());
      }
    }
  }

  void Take(TSegmentOutput segment) {
    if (segment.Restart) {
      Joiner->Flush(Out);
      Restarts.push_back({SunkBits + Out.BitCount(), static_cast<uint32_t>(segment.Input)});
    }
    Joiner->Take(segment, Out);
    Flush();
  }
  void Flush() {
    if (Out.Size() == 0) return;
    Sink(Out.Data(), Out.Size());
    SunkBits += uint64_t{Out.Size()} * 8;
    Out.ClearFinished();
  }
  void Launch() {
    auto buffer = std::make_shared<std::vector<uint8_t>>(std::move(Pending));
    const size_t start = History;
    const uint64_t input = Launched;
    const bool restart = start == 0 && input != 0;
    Launched += buffer->size() - start;
    // The segment after a restart point takes no history.
    History = RestartSpacing != 0 && Launched % RestartSpacing == 0 ? 0 : std::min<size_t>(WindowSize, buffer->size());
    Pending.reserve(History + SegmentSize);
    Pending.assign(buffer->end() - static_cast<ptrdiff_t>(History), buffer->end());
    if (Threads <= 1) {
      TSegmentOutput output = EncodeSegment(buffer->data(), start, buffer->size(), Options);
      output.Restart = restart;
      output.Input = input;
      Take(std::move(output));
      return;
    }
    if (Running.size() >= size_t{Threads} * SegmentsAheadPerThread) {
      Take(Running.front().get());
      Running.pop_front();
    }
    if (Workers.empty())
      for (uint32_t t = 0; t < Threads; ++t) Workers.emplace_back([this] { Work(); });
    TJob job{std::move(buffer), start, restart, input, {}};
    Running.push_back(job.Done.get_future());
    {
      std::lock_guard<std::mutex> hold(Lock);
      Queue.push_back(std::move(job));
    }
    Wake.notify_one();
  }
};

TLh5Encoder::TLh5Encoder(TSink sink, const TLh5Options& options) : impl_(std::make_unique<TImpl>()) {
  impl_->Sink = std::move(sink);
  impl_->Options = options;
  uint32_t threads = options.Threads;
  if (threads == 0) threads = std::clamp<uint32_t>(std::thread::hardware_concurrency(), 1, 8);
  impl_->SegmentSize = std::max<uint32_t>(options.SegmentSize, 1);
  if (options.InputSize > 0)
    threads = static_cast<uint32_t>(std::clamp<uint64_t>(options.InputSize / (SegmentMemory * impl_->SegmentSize), 1, threads));
  impl_->Threads = threads;
  impl_->Joiner = std::make_unique<TSegmentJoiner>(options.MaxBlockSymbols);
  impl_->Pending.reserve(impl_->SegmentSize);
  if (options.RestartEvery != 0)
    impl_->RestartSpacing = (options.RestartEvery + impl_->SegmentSize - 1) / impl_->SegmentSize * impl_->SegmentSize;
}

TLh5Encoder::~TLh5Encoder() = default;

const std::vector<container::TRestartPoint>& TLh5Encoder::Restarts() const { return impl_->Restarts; }

void TLh5Encoder::Write(const void* data, size_t count) {
  auto* bytes = static_cast<const uint8_t*>(data);
  TImpl& d = *impl_;
  while (count > 0) {
    const size_t take = std::min(count, d.History + d.SegmentSize - d.Pending.size());
    d.Pending.insert(d.Pending.end(), bytes, bytes + take);
    bytes += take;
    count -= take;
    if (d.Pending.size() == d.History + d.SegmentSize) d.Launch();
  }
}

void TLh5Encoder::Finish() {
  TImpl& d = *impl_;
  if (d.Pending.size() > d.History) d.Launch();
  while (!d.Running.empty()) {
    d.Take(d.Running.front().get());
    d.Running.pop_front();
  }
  d.Joiner->Flush(d.Out);
  d.Out.PadToByte();
  d.Flush();
}

std::vector<uint8_t> EncodeLh5(const uint8_t* data, size_t size, const TLh5Options& options) {
  std::vector<uint8_t> out;
  // The size is known: a small input is encoded on the calling thread, with
  // no workers started for it (the builder weighs thousands of small ones).
  TLh5Options sized = options;
  if (sized.InputSize == 0) sized.InputSize = size;
  TLh5Encoder encoder([&](const uint8_t* bytes, size_t count) { out.insert(out.end(), bytes, bytes + count); },
                      sized);
  if (size) encoder.Write(data, size);
  encoder.Finish();
  return out;
}

void CompressStream(rtl::TStream& source, rtl::TStream& target, const TLh5Options& options) {
  const int64_t size = std::max<int64_t>(0, source.Size() - source.Position());
  if (size > std::numeric_limits<int32_t>::max()) throw rtl::EStreamError("Source too large to compress");
  unsigned char sizeField[4];
  rtl::StoreLE32(sizeField, static_cast<uint32_t>(size));
  target.WriteBuffer(sizeField, 4);
  TLh5Options sized = options;
  sized.InputSize = static_cast<uint64_t>(size);
  TLh5Encoder encoder(
      [&](const uint8_t* bytes, size_t count) { target.WriteBuffer(bytes, static_cast<int64_t>(count)); }, sized);
  std::vector<uint8_t> chunk(static_cast<size_t>(std::min<int64_t>(size, rtl::CopyChunkSize)));
  for (int64_t left = size; left > 0;) {
    const int64_t got = source.Read(chunk.data(), std::min<int64_t>(left, static_cast<int64_t>(chunk.size())));
    if (got <= 0) throw rtl::EReadError();
    encoder.Write(chunk.data(), static_cast<size_t>(got));
    left -= got;
  }
  encoder.Finish();
}

}  // namespace pack
