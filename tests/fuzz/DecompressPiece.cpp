// DecompressPiece on arbitrary bytes and bounds: it must answer with the
// piece's bytes or ECorruptFile, never write past its room, and whenever it
// gives bytes they must be those the whole-body decoder gives for the same
// bit stream: a wrong restart index may make a payload damaged, never other.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "container/Decompress.h"
#include "rtl/LittleEndian.h"
#include "FuzzSupport.h"

namespace {

// The piece's size is taken modulo this: the fuzzer's memory stays bounded.
constexpr uint32_t MaxSize = 256u << 10;
// Input: one byte (bit 7: the last piece; bits 0-2: its first bit), the size
// (uint32), the end bit (uint32), then the piece's bytes.
constexpr size_t HeadBytes = 9;

// The bit stream of data from bit `bit` on, as whole bytes from bit 0.
std::string Shifted(const uint8_t* data, size_t size, unsigned bit) {
  std::string out(size, '\0');
  for (size_t i = 0; i < size; ++i) {
    const unsigned next = i + 1 < size ? data[i + 1] : 0;
    out[i] = static_cast<char>(bit == 0 ? data[i] : (data[i] << bit | next >> (8 - bit)) & 0xFF);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < HeadBytes) return 0;
  container::TPieceBounds bounds;
  bounds.Last = (data[0] & 0x80) != 0;
  bounds.FirstBit = data[0] & 7;
  bounds.Size = rtl::LoadLE32(data + 1) % MaxSize;
  bounds.EndBit = rtl::LoadLE32(data + 5);
  const uint8_t* const bytes = data + HeadBytes;
  const size_t count = size - HeadBytes;

  // Guards on both sides of the room show a write outside it.
  constexpr size_t Guard = 64;
  std::vector<uint8_t> room(Guard + bounds.Size + container::PieceSlack + Guard, 0xA5);
  bool pieceOk = true;
  try {
    container::DecompressPiece(bytes, count, bounds, room.data() + Guard);
  } catch (const container::ECorruptFile&) {
    pieceOk = false;
  }
  for (size_t i = 0; i < Guard; ++i) {
    FUZZ_CHECK(room[i] == 0xA5);
    FUZZ_CHECK(room[room.size() - 1 - i] == 0xA5);
  }
  if (!pieceOk) return 0;

  // The whole-body decoder over the same bits, asked for the same size.
  std::string body(4, '\0');
  rtl::StoreLE32(body.data(), static_cast<uint32_t>(bounds.Size));
  body += Shifted(bytes, count, bounds.FirstBit);
  rtl::TMemoryStream source, target;
  fuzz::Fill(source, body);
  bool wholeOk = true;
  try {
    container::DecompressStream(source, target);
  } catch (const container::ECorruptFile&) {
    wholeOk = false;
  }
  FUZZ_CHECK(wholeOk);
  FUZZ_CHECK(target.Size() == static_cast<int64_t>(bounds.Size));
  FUZZ_CHECK(bounds.Size == 0 || std::memcmp(target.Memory(), room.data() + Guard, bounds.Size) == 0);
  return 0;
}
