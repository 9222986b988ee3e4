#include "container/RestartIndex.h"

#include <cstring>

#include "rtl/LittleEndian.h"

namespace container {

namespace {

constexpr int64_t PointBytes = 9;
constexpr int64_t TailBytes = 4 + sizeof RestartMark;

[[noreturn]] void Corrupt() { throw ECorruptFile("Compressed file is corrupt"); }

}  // namespace

std::string RestartTrailer(const std::vector<TRestartPoint>& points) {
  std::string out;
  if (points.empty()) return out;
  out.reserve(points.size() * PointBytes + TailBytes);
  unsigned char field[4];
  for (const TRestartPoint& p : points) {
    rtl::StoreLE32(field, p.Offset);
    out.append(reinterpret_cast<const char*>(field), 4);
    rtl::StoreLE32(field, static_cast<uint32_t>(p.Bit / 8));
    out.append(reinterpret_cast<const char*>(field), 4);
    out.push_back(static_cast<char>(p.Bit % 8));
  }
  rtl::StoreLE32(field, static_cast<uint32_t>(points.size()));
  out.append(reinterpret_cast<const char*>(field), 4);
  out.append(reinterpret_cast<const char*>(RestartMark), sizeof RestartMark);
  return out;
}

bool ReadRestartIndex(rtl::TStream& source, int64_t bodyStart, int64_t bodyEnd, TRestartIndex& index) {
  const int64_t bodySize = bodyEnd - bodyStart;
  if (bodySize < 4 + TailBytes) return false;
  unsigned char tail[TailBytes];
  source.SetPosition(bodyEnd - TailBytes);
  source.ReadBuffer(tail, TailBytes);
  if (std::memcmp(tail + 4, RestartMark, sizeof RestartMark) != 0) return false;

  const int64_t count = rtl::LoadLE32(tail);
  if (count == 0 || count > (bodySize - 4 - TailBytes) / PointBytes) Corrupt();
  const int64_t streamBytes = bodySize - 4 - TailBytes - count * PointBytes;
  unsigned char sizeField[4];
  source.SetPosition(bodyStart);
  source.ReadBuffer(sizeField, 4);
  const int64_t unpacked = static_cast<int32_t>(rtl::LoadLE32(sizeField));

  std::vector<unsigned char> raw(static_cast<size_t>(count * PointBytes));
  source.SetPosition(bodyStart + 4 + streamBytes);
  source.ReadBuffer(raw.data(), static_cast<int64_t>(raw.size()));
  std::vector<TRestartPoint> points(static_cast<size_t>(count));
  TRestartPoint last;  // the stream's start
  for (size_t i = 0; i < points.size(); ++i) {
    const unsigned char* at = raw.data() + i * PointBytes;
    TRestartPoint& p = points[i];
    p.Offset = rtl::LoadLE32(at);
    if (at[8] > 7) Corrupt();
    p.Bit = uint64_t{rtl::LoadLE32(at + 4)} * 8 + at[8];
    if (p.Offset <= last.Offset || p.Bit <= last.Bit || p.Offset - last.Offset > MaxRestartPiece ||
        p.Bit / 8 - last.Bit / 8 > 2 * uint64_t{MaxRestartPiece} || p.Offset >= unpacked ||
        p.Bit > static_cast<uint64_t>(streamBytes) * 8)
      Corrupt();
    last = p;
  }
  // The last piece runs to the unpacked size, over the rest of the body.
  if (unpacked - last.Offset > MaxRestartPiece || bodySize - 4 - static_cast<int64_t>(last.Bit / 8) > 2 * int64_t{MaxRestartPiece})
    Corrupt();
  index.Points = std::move(points);
  index.UnpackedSize = unpacked;
  index.StreamBytes = streamBytes;
  return true;
}

}  // namespace container
