// zaplata-pack compress / decompress: between a plain file and a compressed
// body (a 32-bit unpacked size, then the -lh5- bit stream).
#include <memory>
#include <string>
#include <vector>

#include "cli/Command.h"
#include "cli/PayloadFile.h"
#include "container/Decompress.h"
#include "host/FileSystem.h"
#include "pack/Lh5Encoder.h"
#include "rtl/Streams.h"

namespace cli {

namespace {

int RunCompress(const std::vector<std::string>& args);
int RunDecompress(const std::vector<std::string>& args);

const TCommand Compress{
    "compress",
    "zaplata-pack compress IN OUT\n"
    "  writes IN (at most 2 GiB - 1) to OUT as a compressed body: a 4-byte unpacked\n"
    "  size, then the -lh5- bit stream that LHA archivers read.",
    "make a compressed body",
    RunCompress};
const TCommandRegistration CompressRegistration(Compress);

const TCommand Decompress{
    "decompress",
    "zaplata-pack decompress IN OUT\n"
    "  IN is a compressed body (a 4-byte unpacked size, then the -lh5- bit stream);\n"
    "  writes the unpacked bytes to OUT as they are decoded. A damaged body leaves\n"
    "  no OUT and exits 1.",
    "unpack a compressed body",
    RunDecompress};
const TCommandRegistration DecompressRegistration(Decompress);

int RunCompress(const std::vector<std::string>& args) {
  if (args.size() != 2) return UsageError(Compress, "expected IN and OUT");
  // Read and written a piece at a time.
  auto plain = std::make_unique<rtl::TFileStream>(FileNameArg(args[0]), rtl::fmOpenRead | rtl::fmShareDenyWrite);
  WriteFileThrough(args[1], [&](rtl::TStream& body) {
    pack::CompressStream(*plain, body);
    plain.reset();
  });
  return ExitOk;
}

int RunDecompress(const std::vector<std::string>& args) {
  if (args.size() != 2) return UsageError(Decompress, "expected IN and OUT");
  // The body is read and the output written as the decoder goes, so memory
  // stays small whatever the sizes; a damaged body takes the half-written
  // file away again.
  rtl::TFileStream in(FileNameArg(args[0]), rtl::fmOpenRead | rtl::fmShareDenyWrite);
  container::TDecompressionStream body(in);
  const std::string out = FileNameArg(args[1]);
  auto file = std::make_unique<rtl::TFileStream>(out, rtl::fmCreate);
  try {
    body.CopyTo(*file, body.Size());
  } catch (...) {
    file.reset();
    host::DeleteFile(out);
    try {
      throw;
    } catch (const container::ECorruptFile& e) {
      return Failure(Decompress, args[0] + ": " + e.Message);
    }
  }
  return ExitOk;
}

}  // namespace

}  // namespace cli
