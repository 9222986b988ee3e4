// The peer tests' helper: wraps a bare -lh5- bit stream in a one-member LHA
// archive (level-0 header), takes the bit stream of an archive's first member
// back out as a compressed body, and generates the test data.
//
//   lzh-tool wrap PLAIN STREAM OUT.lzh    PLAIN: the original bytes (size and CRC-16)
//   lzh-tool unwrap IN.lzh OUT.body       4-byte original size, then the member's data
//   lzh-tool gen SHAPE OUT                deterministic data of a named shape
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using TBytes = std::vector<uint8_t>;

TBytes Load(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path);
  return TBytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void Save(const std::string& path, const TBytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

void PutLE(TBytes& b, uint32_t v, int n) {
  for (int i = 0; i < n; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

uint32_t GetLE(const TBytes& b, size_t at, int n) {
  if (at + static_cast<size_t>(n) > b.size()) throw std::runtime_error("archive header cut short");
  uint32_t v = 0;
  for (int i = 0; i < n; ++i) v |= static_cast<uint32_t>(b[at + i]) << (8 * i);
  return v;
}

// CRC-16 as LHA computes it (polynomial 0x8005, reflected, initial 0).
uint16_t Crc16(const TBytes& data) {
  uint16_t crc = 0;
  for (uint8_t byte : data) {
    crc ^= byte;
    for (int k = 0; k < 8; ++k) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : static_cast<uint16_t>(crc >> 1);
  }
  return crc;
}

TBytes Wrap(const TBytes& plain, const TBytes& stream) {
  const std::string name = "data.bin";
  TBytes h = {'-', 'l', 'h', '5', '-'};
  PutLE(h, static_cast<uint32_t>(stream.size()), 4);
  PutLE(h, static_cast<uint32_t>(plain.size()), 4);
  PutLE(h, (44u << 9 | 1u << 5 | 1u) << 16, 4);  // 2024-01-01 00:00 in DOS form
  h.push_back(0x20);                              // archive attribute
  h.push_back(0);                                 // header level 0
  h.push_back(static_cast<uint8_t>(name.size()));
  h.insert(h.end(), name.begin(), name.end());
  PutLE(h, Crc16(plain), 2);
  uint8_t sum = 0;
  for (uint8_t b : h) sum = static_cast<uint8_t>(sum + b);
  TBytes archive;
  archive.reserve(2 + h.size() + stream.size() + 1);
  archive.push_back(static_cast<uint8_t>(h.size()));
  archive.push_back(sum);
  archive.insert(archive.end(), h.begin(), h.end());
  archive.insert(archive.end(), stream.begin(), stream.end());
  archive.push_back(0);  // end of archive
  return archive;
}

// The first member's data of a level 0, 1 or 2 archive, with its original size in front.
TBytes Unwrap(const TBytes& a) {
  if (a.size() < 22) throw std::runtime_error("not an LHA archive");
  const std::string method(a.begin() + 2, a.begin() + 7);
  if (method != "-lh5-") throw std::runtime_error("first member is " + method + ", not -lh5-");
  const uint32_t level = a[20];
  uint32_t packed = GetLE(a, 7, 4);
  const uint32_t original = GetLE(a, 11, 4);
  size_t data = 0;
  if (level == 0 || level == 1) {
    data = 2 + a[0];
    if (level == 1) {
      // Extended headers follow, and the packed size counts them.
      for (uint32_t next = GetLE(a, data - 2, 2); next != 0; next = GetLE(a, data - 2, 2)) {
        data += next;
        packed -= next;
      }
    }
  } else if (level == 2) {
    data = GetLE(a, 0, 2);
  } else {
    throw std::runtime_error("header level " + std::to_string(level) + " is not handled");
  }
  if (data + packed > a.size()) throw std::runtime_error("member data cut short");
  TBytes body;
  PutLE(body, original, 4);
  body.insert(body.end(), a.begin() + static_cast<std::ptrdiff_t>(data),
              a.begin() + static_cast<std::ptrdiff_t>(data + packed));
  return body;
}

TBytes Random(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  TBytes v(n);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

TBytes Words(size_t n, uint32_t seed) {
  static const char* const words[] = {"patch ",  "game ",  "file ",      "the ",    "installer ",
                                      "data ",   "of ",    "a ",         "directory ", "zaplata ",
                                      "\n",      "soubor ", "poškozen. ", "1.0.",    "2 "};
  std::mt19937 rng(seed);
  TBytes v;
  while (v.size() < n) {
    const std::string w = words[rng() % 15];
    v.insert(v.end(), w.begin(), w.end());
    if (rng() % 11 == 0) v.push_back(static_cast<uint8_t>('0' + rng() % 10));
  }
  v.resize(n);
  return v;
}

TBytes Append(TBytes a, const TBytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TBytes Repeat(const TBytes& unit, size_t n) {
  TBytes v;
  while (v.size() < n) v.insert(v.end(), unit.begin(), unit.end());
  v.resize(n);
  return v;
}

TBytes Shape(const std::string& shape) {
  if (shape == "empty") return {};
  if (shape == "byte") return {'x'};
  if (shape == "text") return Words(300000, 1);
  if (shape == "random") return Random(100000, 2);
  if (shape == "zeros") return TBytes(1 << 20, 0);
  if (shape == "period3") return Repeat({'a', 'b', 'c'}, 90000);
  if (shape == "period8192") return Repeat(Random(8192, 3), 100000);
  if (shape == "chunk") return Words(8192, 4);
  if (shape == "mixed") {
    // Several blocks whose statistics differ: text, noise, runs, a repeat far back.
    TBytes v = Append(Words(200000, 5), Random(150000, 6));
    v = Append(v, TBytes(70000, 0xFF));
    v = Append(v, Repeat({0, 1, 2, 3, 4, 5, 6, 7, 0xFE}, 200000));
    return Append(v, Words(100000, 5));
  }
  throw std::runtime_error("unknown shape " + shape);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 4 && args[0] == "wrap") {
      Save(args[3], Wrap(Load(args[1]), Load(args[2])));
    } else if (args.size() == 3 && args[0] == "unwrap") {
      Save(args[2], Unwrap(Load(args[1])));
    } else if (args.size() == 3 && args[0] == "gen") {
      Save(args[2], Shape(args[1]));
    } else {
      std::fprintf(stderr, "usage: lzh-tool wrap PLAIN STREAM OUT | unwrap IN OUT | gen SHAPE OUT\n");
      return 2;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "lzh-tool: %s\n", e.what());
    return 1;
  }
  return 0;
}
