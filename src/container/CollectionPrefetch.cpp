#include "container/CollectionPrefetch.h"

#include <system_error>
#include <utility>

#include "container/PayloadLocation.h"

namespace container {

TCollectionPrefetch::TCollectionPrefetch(const std::string& fileName, std::vector<std::string> leftInFile) noexcept {
  try {
    auto file = std::make_unique<rtl::TFileStream>(fileName, rtl::fmOpenRead | rtl::fmShareDenyNone);
    LocatePayload(*file);
    const int64_t start = file->Position();
    unsigned char marks[2] = {};
    // Only the plain case is begun: an enciphered body may ask for its key.
    if (file->Read(marks, 2) != 2 || marks[0] != CompressionMark || marks[1] == EncryptionMark) return;
    file->SetPosition(start);
    fileName_ = fileName;
    fileSize_ = file->Size();
    start_ = start;
    streams_.LeftInFile = std::move(leftInFile);
    file_ = std::move(file);
    streams_.OnReading = [this](TLumoStreams&) { SignalReading(); };
    worker_ = std::thread([this] {
      try {
        streams_.LoadCollectionFile(*file_);
      } catch (...) {
        failure_ = std::current_exception();
      }
      SignalReading();
    });
  } catch (...) {
    // Nothing begun; the later load meets whatever this was.
    file_.reset();
    start_ = -1;
  }
}

void TCollectionPrefetch::SignalReading() {
  {
    std::lock_guard<std::mutex> hold(readingLock_);
    reading_ = true;
  }
  readingSignal_.notify_all();
}

void TCollectionPrefetch::AwaitReading() {
  if (!worker_.joinable()) return;
  std::unique_lock<std::mutex> hold(readingLock_);
  readingSignal_.wait(hold, [this] { return reading_; });
}

TCollectionPrefetch::~TCollectionPrefetch() {
  if (worker_.joinable()) worker_.join();
}

bool TCollectionPrefetch::TakeInto(TLumoStreams& target, rtl::TFileStream& source) {
  // The thread's collection has no events: a target with any loads itself,
  // so that they run as a load of its own would run them.
  if (!worker_.joinable() || target.OnCorrupt || target.OnAskForKey || target.OnReading || target.LeftInFile != streams_.LeftInFile ||
      source.FileName() != fileName_ || source.Size() != fileSize_ || source.Position() != start_)
    return false;
  worker_.join();
  file_.reset();
  source.Seek(0, rtl::soFromEnd);
  if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
  // A body that is not enciphered leaves the key as it was.
  streams_.Key = target.Key;
  target.TakeOver(streams_);
  return true;
}

}  // namespace container
