// TLumoStreams::LoadCollection on arbitrary containers, checked against a
// plain reading of the collection: the same entries (the last of a name wins,
// letter case ignored) after a load, the same failure and the earlier entries
// kept after a damaged one. The first input byte chooses how the rest is
// taken: as a whole container (marks included), or as a plain collection or a
// compressed body that the target enciphers itself, so that the fuzzer gets
// past the cipher.
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "container/Decompress.h"
#include "container/Decrypt.h"
#include "container/StreamCollection.h"
#include "pack/ContainerWriter.h"
#include "pack/Encrypt.h"
#include "rtl/AnsiText.h"
#include "rtl/LittleEndian.h"
#include "FuzzSupport.h"

namespace {

// The key of every enciphered seed; the target loads with it.
const std::string FixedKey = "fuzz-key";
// Larger unpacked sizes are skipped: the fuzzer's memory stays bounded.
constexpr uint32_t MaxUnpackedSize = 2u << 20;

enum class TMode { Container, EncipherPlain, EncipherCompressed };

using TEntries = std::vector<std::pair<std::string, std::string>>;

enum class TFailure { None, Corrupt, ReadError };

struct TExpected {
  bool SignatureOk = false;  // false: the load fails before the earlier entries go
  TFailure Failure = TFailure::None;
  TEntries Entries;          // those read before any failure
};

void AddEntry(TEntries& entries, std::string name, std::string data) {
  for (auto& entry : entries)
    if (rtl::AnsiCompareText(entry.first, name) == 0) {
      entry.second = std::move(data);
      return;
    }
  entries.emplace_back(std::move(name), std::move(data));
}

TExpected ReadPlain(const std::string& plain) {
  TExpected expected;
  if (plain.size() < 8 || std::memcmp(plain.data(), container::CollectionSignature, 8) != 0) return expected;
  expected.SignatureOk = true;
  size_t position = 8;
  auto take = [&](size_t count, std::string& out) {
    if (plain.size() - position < count) return false;
    out = plain.substr(position, count);
    position += count;
    return true;
  };
  std::string field;
  if (!take(4, field)) {
    expected.Failure = TFailure::Corrupt;
    return expected;
  }
  const int32_t count = static_cast<int32_t>(rtl::LoadLE32(field.data()));
  for (int32_t i = 0; i < count; ++i) {
    std::string name, data;
    if (!take(2, field) || !take(rtl::LoadLE16(field.data()), name) || !take(4, field)) {
      expected.Failure = TFailure::Corrupt;
      return expected;
    }
    const int32_t size = static_cast<int32_t>(rtl::LoadLE32(field.data()));
    if (size < 0) {
      expected.Failure = TFailure::Corrupt;
      return expected;
    }
    if (!take(static_cast<size_t>(size), data)) {
      expected.Failure = TFailure::ReadError;
      return expected;
    }
    AddEntry(expected.Entries, std::move(name), std::move(data));
  }
  return expected;
}

std::string Encipher(const std::string& body) {
  rtl::TMemoryStream stream;
  fuzz::Fill(stream, body);
  pack::EncryptStream(stream, FixedKey);
  return fuzz::Contents(stream);
}

// The plain collection the container holds, undone the way the loader undoes
// it; nothing when that fails (the loader must then report the container
// corrupt and keep the earlier entries), or when the body unpacks too large.
struct TPlain {
  bool Skip = false;
  std::optional<std::string> Plain;
};

TPlain Undo(const std::string& container) {
  TPlain result;
  if (container.size() < 2) return result;
  rtl::TMemoryStream body;
  fuzz::Fill(body, container.substr(2));
  if (container[1] == container::EncryptionMark) {
    try {
      container::DecryptStream(body, FixedKey);
    } catch (const rtl::Exception&) {
      return result;
    }
  }
  if (container[0] != container::CompressionMark) {
    result.Plain = fuzz::Contents(body);
    return result;
  }
  unsigned char sizeField[4] = {};
  body.SetPosition(0);
  body.Read(sizeField, 4);
  if (rtl::LoadLE32(sizeField) > MaxUnpackedSize) {
    result.Skip = true;
    return result;
  }
  body.SetPosition(0);
  rtl::TMemoryStream plain;
  try {
    container::DecompressStream(body, plain);
  } catch (const rtl::Exception&) {
    return result;
  }
  result.Plain = fuzz::Contents(plain);
  return result;
}

bool SameEntries(container::TLumoStreams& streams, const TEntries& expected) {
  if (streams.EntryCount() != expected.size()) return false;
  for (const auto& [name, data] : expected) {
    bool found = false;
    for (size_t i = 0; i < streams.EntryCount(); ++i) {
      if (streams.EntryName(i) != name) continue;
      found = fuzz::Contents(streams.EntryData(i)) == data;
      break;
    }
    if (!found) return false;
  }
  return true;
}

const TEntries OldEntries = {{"OLD", "earlier load"}};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const auto mode = static_cast<TMode>((data[0] & 3) % 3);
  const bool askForKey = (data[0] & 4) != 0;
  const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);

  std::string container;
  switch (mode) {
    case TMode::Container: container = rest; break;
    case TMode::EncipherPlain: container = " *" + Encipher(rest); break;
    case TMode::EncipherCompressed: container = "&*" + Encipher(rest); break;
  }
  const TPlain plain = Undo(container);
  if (plain.Skip) return 0;
  TExpected expected;
  if (plain.Plain) expected = ReadPlain(*plain.Plain);

  container::TLumoStreams streams;
  {
    rtl::TMemoryStream old;
    pack::WriteContainer(old, {{OldEntries[0].first, OldEntries[0].second}}, {});
    old.SetPosition(0);
    streams.LoadCollection(old);
  }
  const std::string keyBefore = askForKey ? "not this one" : FixedKey;
  streams.Key = keyBefore;
  if (askForKey) streams.OnAskForKey = [](container::TLumoStreams&) { return FixedKey; };
  int corruptSignals = 0;
  streams.OnCorrupt = [&](container::TLumoStreams&) { ++corruptSignals; };

  rtl::TMemoryStream source;
  fuzz::Fill(source, container);
  TFailure failure = TFailure::None;
  try {
    streams.LoadCollection(source);
  } catch (const container::ECorruptFile& e) {
    FUZZ_CHECK(std::strcmp(e.what(), container::CorruptFileMessage) == 0);
    failure = TFailure::Corrupt;
  } catch (const rtl::EReadError&) {
    failure = TFailure::ReadError;
  }
  FUZZ_CHECK(corruptSignals == (failure == TFailure::Corrupt ? 1 : 0));
  FUZZ_CHECK(source.Position() == source.Size());

  if (!expected.SignatureOk) {
    FUZZ_CHECK(failure == TFailure::Corrupt);
  } else {
    FUZZ_CHECK(failure == expected.Failure);
  }
  FUZZ_CHECK(SameEntries(streams, expected.SignatureOk ? expected.Entries : OldEntries));
  if (failure == TFailure::None) {
    FUZZ_CHECK(streams.Compressed == (container[0] == container::CompressionMark));
    FUZZ_CHECK(streams.Encrypted == (container[1] == container::EncryptionMark));
    FUZZ_CHECK(streams.Key == (streams.Encrypted ? FixedKey : keyBefore));
  } else {
    // As the earlier, plain load left them.
    FUZZ_CHECK(!streams.Compressed && !streams.Encrypted && streams.Key == keyBefore);
  }
  return 0;
}
