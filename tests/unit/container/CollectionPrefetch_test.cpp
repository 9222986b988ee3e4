// A load begun ahead gives exactly what the main window's own load would
// have given, success and failure alike, and is taken only for its payload.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "container/CollectionPrefetch.h"
#include "container/PayloadLocation.h"
#include "pack/ContainerWriter.h"
#include "rtl/Exception.h"
#include "unit/PeImage.h"
#include "unit/TempDir.h"

namespace {

using container::ECorruptFile;
using container::TCollectionPrefetch;
using container::TLumoStreams;
using testing_support::Pattern;
using testing_support::TTempDir;

const std::vector<std::string> LeftInFile = {"DATA"};

std::string Installer(const pack::TContainerOptions& options) {
  const std::vector<pack::TContainerEntry> entries = {{"DATA", Pattern(400000)}, {"HEAD", "skin"}, {"X", Pattern(99, 3)}};
  rtl::TMemoryStream s;
  pack::WriteContainer(s, entries, options);
  const auto image = testing_support::MinimalPeImage();
  return std::string(image.begin(), image.end()) +
         std::string(reinterpret_cast<const char*>(s.Memory()), static_cast<size_t>(s.Size()));
}

// What the main window does: open, locate, then take the load over or load.
struct TOutcome {
  bool Taken = false;
  std::string Error;
  std::vector<std::string> Entries;  // name, size, kept
  bool AtEnd = false;
};

TOutcome Load(const std::string& file, TCollectionPrefetch* prefetch) {
  TOutcome out;
  TLumoStreams fs;
  fs.LeftInFile = LeftInFile;
  rtl::TFileStream source(file, rtl::fmOpenRead | rtl::fmShareDenyNone);
  try {
    container::LocatePayload(source);
    // TakeInto raises only for a load it took.
    out.Taken = prefetch != nullptr;
    if (prefetch) out.Taken = prefetch->TakeInto(fs, source);
    if (!out.Taken) fs.LoadCollectionFile(source);
  } catch (const ECorruptFile& e) {
    out.Error = "corrupt: " + e.Message;
  } catch (const rtl::EStreamError& e) {
    out.Error = "stream: " + e.Message;
  }
  out.AtEnd = source.Position() == source.Size();
  for (size_t i = 0; i < fs.EntryCount(); ++i)
    out.Entries.push_back(fs.EntryName(i) + " " + std::to_string(fs.EntrySize(i)) + (fs.EntryKept(i) ? " kept " : " left ") +
                          rtl::DigestText(fs.EntryDigest(i)));
  if (out.Error.empty() && fs.EntryCount() > 0 && !fs.EntryKept(0)) {
    // The entry left in the file reads back through the taken-over collection.
    auto data = fs.OpenEntry("DATA");
    std::string bytes(static_cast<size_t>(data->Size()), '\0');
    data->ReadBuffer(bytes.data(), data->Size());
    out.Entries.push_back(bytes == Pattern(400000) ? "DATA reads back" : "DATA differs");
  }
  return out;
}

TEST(CollectionPrefetch, TakenLoadEqualsTheMainWindowsOwn) {
  TTempDir dir;
  std::string damaged = Installer({true, false, ""});
  // Inside the first block's tables, behind the image, the marks and the size field.
  damaged[testing_support::MinimalPeImage().size() + 2 + 4 + 3] ^= 0x10;
  std::string cut = Installer({true, false, ""});
  cut.resize(cut.size() - 10);
  const struct {
    const char* what;
    std::string file;
  } cases[] = {{"compressed", Installer({true, false, ""})}, {"damaged tables", damaged}, {"cut short", cut}};
  for (const auto& c : cases) {
    dir.Put("setup.exe", c.file);
    const TOutcome own = Load(dir.Name("setup.exe"), nullptr);
    TCollectionPrefetch prefetch(dir.Name("setup.exe"), LeftInFile);
    // Returns for a load that runs as for one that failed at its start.
    prefetch.AwaitReading();
    const TOutcome taken = Load(dir.Name("setup.exe"), &prefetch);
    // And at once after the load was taken.
    prefetch.AwaitReading();
    EXPECT_EQ(own.Error.empty(), std::string(c.what) == "compressed") << c.what << ": " << own.Error;
    EXPECT_TRUE(taken.Taken) << c.what;
    EXPECT_EQ(taken.Error, own.Error) << c.what;
    EXPECT_EQ(taken.Entries, own.Entries) << c.what;
    EXPECT_TRUE(taken.AtEnd) << c.what;
  }
}

TEST(CollectionPrefetch, NotTakenForAnotherPayloadOrAnotherKind) {
  TTempDir dir;
  // Bodies the thread does not load: the main window's own load reads them.
  for (const pack::TContainerOptions& options :
       {pack::TContainerOptions{false, false, ""}, pack::TContainerOptions{true, true, "key"}}) {
    dir.Put("setup.exe", Installer(options));
    TCollectionPrefetch prefetch(dir.Name("setup.exe"), LeftInFile);
    prefetch.AwaitReading();
    EXPECT_FALSE(Load(dir.Name("setup.exe"), &prefetch).Taken);
  }
  dir.Put("setup.exe", Installer({true, false, ""}));
  dir.Put("other.exe", Installer({true, false, ""}));
  {
    TCollectionPrefetch prefetch(dir.Name("other.exe"), LeftInFile);
    EXPECT_FALSE(Load(dir.Name("setup.exe"), &prefetch).Taken);
  }
  {
    TCollectionPrefetch missing(dir.Name("missing.exe"), LeftInFile);
    EXPECT_FALSE(Load(dir.Name("setup.exe"), &missing).Taken);
  }
  {
    // A collection with an event loads itself, so that the event runs.
    TCollectionPrefetch prefetch(dir.Name("setup.exe"), LeftInFile);
    TLumoStreams fs;
    fs.LeftInFile = LeftInFile;
    fs.OnCorrupt = [](TLumoStreams&) {};
    rtl::TFileStream source(dir.Name("setup.exe"), rtl::fmOpenRead | rtl::fmShareDenyNone);
    container::LocatePayload(source);
    EXPECT_FALSE(prefetch.TakeInto(fs, source));
    fs.OnCorrupt = nullptr;
    fs.OnReading = [](TLumoStreams&) {};
    EXPECT_FALSE(prefetch.TakeInto(fs, source));
    fs.OnReading = nullptr;
    EXPECT_TRUE(prefetch.TakeInto(fs, source));
    EXPECT_EQ(fs.EntryCount(), 3u);
    // Only once.
    source.SetPosition(container::LocatePayload(source));
    EXPECT_FALSE(prefetch.TakeInto(fs, source));
  }
}

}  // namespace
