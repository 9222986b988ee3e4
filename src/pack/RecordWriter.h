// The script writer the builder writes its records through.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "pack/BuildError.h"
#include "pack/ScriptSummary.h"
#include "pack/ScriptWriter.h"
#include "patch/ScriptFormat.h"
#include "rtl/Streams.h"

namespace pack::build {

// The script writer, keeping the counts the summary reports. A copy that
// resumes where the one just before it ends (pieces staged one after another,
// matches that meet) is written as one with it.
class TRecordWriter {
 public:
  TRecordWriter(rtl::TStream& stream, TScriptSummary& summary)
      : stream_(stream), writer_(stream), summary_(summary), start_(stream.Position() - 4) {}

  void File(const std::string& name, int64_t targetSize, bool backup) {
    Flush();
    writer_.File(name, static_cast<int32_t>(targetSize), backup ? patch::MakeBackupFlag : uint8_t{0});
    ++summary_.FileRecords;
    if (backup) ++summary_.BackupFiles;
  }
  void Write(uint32_t offset, const unsigned char* data, uint32_t length) {
    Flush();
    writer_.Write(static_cast<int32_t>(offset), Bytes(data, length));
    ++summary_.WriteRecords;
    summary_.CarriedBytes += length;
  }
  void Append(const unsigned char* data, uint32_t length) {
    Flush();
    writer_.Append(Bytes(data, length));
    ++summary_.AppendRecords;
    summary_.CarriedBytes += length;
  }
  void Copy(uint32_t offset, uint32_t length, bool acrossFiles) {
    if (pending_ && acrossFiles == pendingAcross_ && uint64_t{offset} == uint64_t{pendingOffset_} + pendingLength_ &&
        uint64_t{pendingLength_} + length <= INT32_MAX) {
      pendingLength_ += length;
      return;
    }
    Flush();
    pending_ = true, pendingOffset_ = offset, pendingLength_ = length, pendingAcross_ = acrossFiles;
  }
  // A record that changes nothing: a script needs at least one record.
  void Nothing() {
    Flush();
    writer_.Other(-3);
  }

  // Fills in CopyTotal; raises when the installer's 32-bit counters cannot hold the script.
  void Finish(int64_t countLimit) {
    Flush();
    summary_.ScriptSize = stream_.Position() - start_;
    if (summary_.CopyTotal + summary_.ScriptSize > countLimit)
      throw EBuildError("the patch is too large for the installer: a script of " + std::to_string(summary_.ScriptSize) +
                        " bytes that copies " + std::to_string(summary_.CopyTotal) +
                        " bytes passes its 32-bit progress count (" + std::to_string(countLimit) + ")");
    writer_.Finish();
  }

 private:
  void Flush() {
    if (!pending_) return;
    pending_ = false;
    writer_.Copy(static_cast<int32_t>(pendingOffset_), static_cast<int32_t>(pendingLength_));
    ++summary_.CopyRecords;
    summary_.CopyTotal += pendingLength_;
    if (pendingAcross_) ++summary_.CrossFileCopies, summary_.CrossFileBytes += pendingLength_;
  }
  static std::string_view Bytes(const unsigned char* data, uint32_t length) {
    return {reinterpret_cast<const char*>(data), length};
  }
  rtl::TStream& stream_;
  TScriptWriter writer_;
  TScriptSummary& summary_;
  int64_t start_;
  bool pending_ = false;  // a copy not yet written, which the next may extend
  uint32_t pendingOffset_ = 0, pendingLength_ = 0;
  bool pendingAcross_ = false;
};

}  // namespace pack::build
