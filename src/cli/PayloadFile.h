// Loading what zaplata-pack is pointed at: an installer (the stub with a
// container after its image) or a bare container; and reading and writing the
// whole files the subcommands work on.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "cli/KeyOption.h"
#include "container/StreamCollection.h"
#include "rtl/Streams.h"

namespace cli {

// The Windows-1250 name the streams take for a UTF-8 command-line path.
// Raises rtl::Exception when the path has a character without a Windows-1250 form.
std::string FileNameArg(const std::string& utf8Path);

// A Windows-1250 name for the terminal: UTF-8, with the host's own separator
// where the host's paths use slashes. Never raises.
std::string HostPath(const std::string& win1250Name);

// Reads the whole file at the UTF-8 path into out. Raises EFOpenError or EReadError.
void ReadWholeFile(const std::string& utf8Path, rtl::TMemoryStream& out);
// Creates (or replaces) the file at the UTF-8 path with size bytes of data.
// Raises EStreamError when it cannot be created, EWriteError when a write fails.
void WriteWholeFile(const std::string& utf8Path, const void* data, int64_t size);
// Creates (or replaces) the file at the UTF-8 path with what write puts into
// the stream it is handed, a piece at a time: the bytes go to a file beside it
// that takes its place once write returns, so a failure leaves the old file as
// it was, and the path may name a file write reads from (close it before
// returning). Raises what write raises, EStreamError when a file cannot be
// created or renamed.
void WriteFileThrough(const std::string& utf8Path, const std::function<void(rtl::TStream&)>& write);

struct TPayloadFile {
  bool IsInstaller = false;    // "MZ" at 0 and the PE signature at 0x100
  uint32_t PayloadOffset = 0;  // where the container starts (0 for a bare container)
  unsigned char CompressionMark = 0;
  unsigned char EncryptionMark = 0;
  // The points a compressed, unenciphered body begins afresh at, which let it
  // be decoded in pieces side by side; -1 when it carries no list of them.
  int64_t RestartPoints = -1;
};

// Loads the container of the file at the UTF-8 path into streams, locating it
// as the installer does when the file is an installer; a given key becomes
// streams.Key. Raises EFOpenError when it cannot open the file, ECorruptFile
// (its message naming the file and what is wrong) for a damaged installer or
// payload, stream errors of the load included, and rtl::Exception for an
// enciphered payload without a key or when memory runs out. The payload is
// decoded as it is read; entries named in streams.LeftInFile stay in the file
// (TLumoStreams::LoadCollectionFile).
TPayloadFile LoadPayloadFile(const std::string& utf8Path, const TKeyOption& key, container::TLumoStreams& streams);

}  // namespace cli
