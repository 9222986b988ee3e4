/*
 * Checks that a payload container is accepted only if its entries match the list in its own check
 * entry. CheckBytes() records each entry's name, size and digest, Load() writes the entries into a
 * container and reads it back, and VerifiedCheckEntry() then returns the list, returns nothing
 * when there is no check entry, or raises ECorruptFile.
 */
#include "patch/PayloadCheck.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "pack/ContainerWriter.h"

namespace {

using pack::TContainerEntry;

std::string CheckBytes(const std::vector<TContainerEntry>& entries) {
  patch::TCheckEntry check;
  for (const auto& e : entries)
    check.Entries.push_back({e.Name, static_cast<int64_t>(e.Data.size()), rtl::DigestOf(e.Data.data(), e.Data.size())});
  rtl::TMemoryStream out;
  patch::WriteCheckEntry(check, out);
  return std::string(reinterpret_cast<const char*>(out.Memory()), static_cast<size_t>(out.Size()));
}

void Load(container::TLumoStreams& fs, const std::vector<TContainerEntry>& entries) {
  rtl::TMemoryStream stream;
  pack::WriteContainer(stream, entries, {});
  stream.SetPosition(0);
  fs.LoadCollection(stream);
}

const std::vector<TContainerEntry> Payload = {{"DATA", std::string(5000, 'd') + "end"}, {"HEAD", "skin"}};

TEST(PayloadCheck, EntriesAsListedPassAndAPayloadWithoutCheckIsLeftAlone) {
  container::TLumoStreams fs;
  std::vector<TContainerEntry> entries = Payload;
  entries.push_back({"CHECK", CheckBytes(Payload)});
  Load(fs, entries);
  const auto check = patch::VerifiedCheckEntry(fs);
  ASSERT_TRUE(check.has_value());
  EXPECT_EQ(check->Entries.size(), 2u);

  // Loading again replaces the earlier collection; otherwise the old check entry would still be
  // found.
  Load(fs, Payload);
  EXPECT_FALSE(patch::VerifiedCheckEntry(fs).has_value());
}

// The changes address entries by position: 0 is DATA, 1 is HEAD and 2 the check entry. An empty
// check entry counts as damage, not as a payload without one. Its name is in lower case here, so
// it must be found whatever the case.
TEST(PayloadCheck, AnyEntryThatDiffersIsADamagedPayload) {
  struct {
    const char* What;
    std::function<void(std::vector<TContainerEntry>&)> Change;
  } const cases[] = {
      {"one byte of DATA", [](auto& e) { e[0].Data[2500] ^= 0x20; }},
      {"DATA one byte shorter", [](auto& e) { e[0].Data.pop_back(); }},
      {"HEAD missing", [](auto& e) { e.erase(e.begin() + 1); }},
      {"an entry the check does not list", [](auto& e) { e.push_back({"EXTRA", "x"}); }},
      {"the check entry damaged", [](auto& e) { e[2].Data[10] ^= 1; }},
      {"the check entry empty", [](auto& e) { e[2].Data.clear(); }},
  };
  for (const auto& c : cases) {
    std::vector<TContainerEntry> entries = Payload;
    entries.push_back({"check", CheckBytes(Payload)});
    c.Change(entries);
    container::TLumoStreams fs;
    Load(fs, entries);
    EXPECT_THROW(patch::VerifiedCheckEntry(fs), container::ECorruptFile) << c.What;
  }
}

}  // namespace
