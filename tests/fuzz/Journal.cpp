// The undo journal's reader and the recovery on arbitrary journals. The reader
// answers with the entries or refuses; what it accepts is exactly a prefix of
// the input as the writer encodes it (a cut tail is dropped, nothing is
// invented). Recovery on a scratch game then changes nothing outside the game
// directory, whatever the entries say, and fails only with the system's errors.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "container/CorruptFile.h"
#include "patch/Journal.h"
#include "patch/JournaledRun.h"
#include "rtl/Digest.h"
#include "FuzzSupport.h"

using fuzz::Get;
using fuzz::Put;

namespace fs = std::filesystem;

namespace {

const std::string SentinelText = "must stay as it is";

struct TScratch {
  fs::path Root, Game, Outside;
};

const TScratch& Scratch() {
  static const TScratch scratch = [] {
    static const fuzz::TScratchDirectory root("zaplata-fuzz-journal");
    TScratch s;
    s.Root = root.Path;
    s.Game = s.Root / "game";
    s.Outside = s.Root / "outside";
    fs::create_directories(s.Outside);
    Put(s.Outside / "sentinel", SentinelText);
    return s;
  }();
  return scratch;
}

// Inputs whose first byte is odd get their checksums set right, so that the
// fuzzer reaches the entries' bodies and the recovery past the checksums.
std::string WithChecksumsSet(std::string bytes) {
  const size_t header = patch::JournalHeader().size();
  size_t at = header;
  for (uint32_t index = 0; at + 4 <= bytes.size(); ++index) {
    const uint32_t n = rtl::LoadLE32(bytes.data() + at);
    if (n == 0 || n > bytes.size() - at - 4 || bytes.size() - at - 4 - n < 8) break;
    const std::string body = bytes.substr(at, 4 + n);
    // The checksum the writer gives these very bytes at this index.
    rtl::TDigester digester;
    unsigned char b[4];
    rtl::StoreLE32(b, index);
    digester.Update(b, 4);
    digester.Update(body.data(), body.size());
    const uint64_t sum = digester.Digest().Low;
    rtl::StoreLE32(bytes.data() + at + 4 + n, static_cast<uint32_t>(sum));
    rtl::StoreLE32(bytes.data() + at + 4 + n + 4, static_cast<uint32_t>(sum >> 32));
    at += 4 + n + 8;
  }
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string raw(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::string input = (data[0] & 1) ? WithChecksumsSet(raw) : raw;
  rtl::TMemoryStream stream;
  fuzz::Fill(stream, input);
  std::vector<patch::TJournalEntry> entries;
  try {
    entries = patch::ReadJournal(stream);
  } catch (const container::ECorruptFile&) {
    return 0;
  }
  std::string again = input.size() < patch::JournalHeader().size() ? input.substr(0, 0) : patch::JournalHeader();
  int64_t saved = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    again += patch::EncodeJournalEntry(entries[i], static_cast<uint32_t>(i));
    saved += static_cast<int64_t>(entries[i].Bytes.size());
  }
  FUZZ_CHECK(input.compare(0, again.size(), again) == 0);
  if (saved > (1 << 20)) return 0;  // keeps the scratch disk small

  const TScratch& s = Scratch();
  fs::remove_all(s.Game);
  fs::create_directories(s.Game / "sub");
  Put(s.Game / "a", "0123456789");
  Put(s.Game / "sub" / "b", "bbbb");
  Put(s.Game / "a.TempKDT", "backup of a");
  Put(s.Game / "zaplata.journal", input);
  try {
    patch::RecoverInterruptedRun(s.Game.string());
  } catch (const rtl::Exception&) {
  }
  size_t outside = 0;
  for (const auto& entry : fs::recursive_directory_iterator(s.Outside)) {
    ++outside;
    FUZZ_CHECK(entry.path() == s.Outside / "sentinel");
  }
  FUZZ_CHECK(outside == 1 && Get(s.Outside / "sentinel") == SentinelText);
  for (const auto& entry : fs::directory_iterator(s.Root))
    FUZZ_CHECK(entry.path() == s.Game || entry.path() == s.Outside);
  return 0;
}
