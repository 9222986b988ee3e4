// zaplata-pack compress / decompress: between a plain file and a compressed
// body (a 32-bit unpacked size, then the -lh5- bit stream).
#include <cstdio>
#include <string>
#include <vector>

#include "cli/Command.h"
#include "container/LumoStreamRoutines.h"
#include "pack/Lh5Encoder.h"
#include "rtl/Streams.h"

namespace cli {

namespace {

// Reads a whole file into memory in one block.
void LoadFile(const std::string& path, rtl::TMemoryStream& into) {
  rtl::TFileStream file(path, rtl::fmOpenRead | rtl::fmShareDenyWrite);
  const int64_t size = file.Size();
  into.SetCapacity(size);
  into.SetSize(size);
  file.ReadBuffer(into.Memory(), size);
}

// Writes the stream's bytes to a new file; a file left half written is removed.
void SaveFile(const std::string& path, rtl::TMemoryStream& from) {
  try {
    rtl::TFileStream file(path, rtl::fmCreate);
    file.WriteBuffer(from.Memory(), from.Size());
  } catch (...) {
    std::remove(path.c_str());
    throw;
  }
}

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
    "  writes the unpacked bytes to OUT. A damaged body leaves no OUT and exits 1.",
    "unpack a compressed body",
    RunDecompress};
const TCommandRegistration DecompressRegistration(Decompress);

int RunCompress(const std::vector<std::string>& args) {
  if (args.size() != 2) return UsageError(Compress, "expected IN and OUT");
  rtl::TMemoryStream plain, body;
  LoadFile(args[0], plain);
  pack::CompressStream(plain, body);
  plain.Clear();
  SaveFile(args[1], body);
  return ExitOk;
}

int RunDecompress(const std::vector<std::string>& args) {
  if (args.size() != 2) return UsageError(Decompress, "expected IN and OUT");
  rtl::TMemoryStream body, plain;
  LoadFile(args[0], body);
  try {
    container::DecompressStream(body, plain);
  } catch (const container::ECorruptFile& e) {
    return Failure(Decompress, args[0] + ": " + e.Message);
  }
  body.Clear();
  SaveFile(args[1], plain);
  return ExitOk;
}

}  // namespace

}  // namespace cli
