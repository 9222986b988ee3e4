// A load of the installer's own payload begun before its main window exists:
// the collection is loaded on a thread of its own while the program sets up
// its windows, and the main window takes the result over where it would have
// loaded the payload itself.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "container/StreamCollection.h"
#include "rtl/Streams.h"

namespace container {

class TCollectionPrefetch {
 public:
  // Opens fileName, finds the payload after its image and, when the body is
  // compressed and not enciphered, starts loading it (TLumoStreams::
  // LoadCollectionFile, the entries named in leftInFile left in the file).
  // Never raises: whatever fails leaves nothing begun, and the later load
  // meets the same failure itself.
  TCollectionPrefetch(const std::string& fileName, std::vector<std::string> leftInFile) noexcept;
  // Waits for the load.
  ~TCollectionPrefetch();
  TCollectionPrefetch(const TCollectionPrefetch&) = delete;
  TCollectionPrefetch& operator=(const TCollectionPrefetch&) = delete;

  // When the load begun is that of source from its position (the same file
  // name, size and payload start), waits for it and gives its entries and
  // properties to target, or raises what the load raised, leaving target as
  // it was; source is left at its end either way, as by LoadCollectionFile.
  // False, with nothing changed, when no load of that payload was begun, or
  // target has events or other LeftInFile names than the load was begun
  // with. Only the first call can take the load.
  bool TakeInto(TLumoStreams& target, rtl::TFileStream& source);
  // Returns once the load's threads run (TLumoStreams::OnReading) or the
  // load has ended; at once when none was begun. From then on another
  // thread may load libraries without holding the load's threads back.
  void AwaitReading();

 private:
  void SignalReading();

  std::string fileName_;
  int64_t fileSize_ = -1;
  int64_t start_ = -1;
  std::unique_ptr<rtl::TFileStream> file_;
  TLumoStreams streams_;
  std::exception_ptr failure_;
  std::mutex readingLock_;
  std::condition_variable readingSignal_;
  bool reading_ = false;  // the load's threads run, or it has ended
  std::thread worker_;
};

}  // namespace container
