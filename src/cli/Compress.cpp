// zaplata-pack compress / decompress: between a plain file and a compressed
// body (a 32-bit unpacked size, then the -lh5- bit stream).
#include <CLI/CLI.hpp>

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

struct TInOut {
  std::string In, Out;
};

int RunCompress(const TInOut& args);
int RunDecompress(const TInOut& args);

// IN and OUT, both needed.
template <int (*Run)(const TInOut&)>
std::function<int()> DefineInOut(CLI::App& app) {
  auto a = std::make_shared<TInOut>();
  app.add_option("IN", a->In)->required();
  app.add_option("OUT", a->Out)->required();
  return [a] { return Run(*a); };
}

const TCommand Compress{
    "compress",
    "zaplata-pack compress IN OUT\n"
    "  writes IN (at most 2 GiB - 1) to OUT as a compressed body: a 4-byte unpacked\n"
    "  size, then the -lh5- bit stream that LHA archivers read.",
    "make a compressed body",
    DefineInOut<RunCompress>};
const TCommandRegistration CompressRegistration(Compress);

const TCommand Decompress{
    "decompress",
    "zaplata-pack decompress IN OUT\n"
    "  IN is a compressed body (a 4-byte unpacked size, then the -lh5- bit stream);\n"
    "  writes the unpacked bytes to OUT as they are decoded. A damaged body leaves\n"
    "  no OUT and exits 1.",
    "unpack a compressed body",
    DefineInOut<RunDecompress>};
const TCommandRegistration DecompressRegistration(Decompress);

int RunCompress(const TInOut& args) {
  // Read and written a piece at a time.
  auto plain = std::make_unique<rtl::TFileStream>(FileNameArg(args.In), rtl::fmOpenRead | rtl::fmShareDenyWrite);
  WriteFileThrough(args.Out, [&](rtl::TStream& body) {
    pack::CompressStream(*plain, body);
    plain.reset();
  });
  return ExitOk;
}

int RunDecompress(const TInOut& args) {
  // The body is read and the output written as the decoder goes, so memory
  // stays small whatever the sizes; a damaged body takes the half-written
  // file away again.
  rtl::TFileStream in(FileNameArg(args.In), rtl::fmOpenRead | rtl::fmShareDenyWrite);
  container::TDecompressionStream body(in);
  const std::string out = FileNameArg(args.Out);
  auto file = std::make_unique<rtl::TFileStream>(out, rtl::fmCreate);
  try {
    body.CopyTo(*file, body.Size());
  } catch (...) {
    file.reset();
    host::DeleteFile(out);
    try {
      throw;
    } catch (const container::ECorruptFile& e) {
      return Failure(Decompress, args.In + ": " + e.Message);
    }
  }
  return ExitOk;
}

}  // namespace

}  // namespace cli
