// zaplata-pack encrypt / decrypt: the container body's cipher on whole files.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "cli/Command.h"
#include "cli/KeyOption.h"
#include "cli/PayloadFile.h"
#include "container/Blowfish.h"
#include "container/Decrypt.h"
#include "pack/Encrypt.h"
#include "rtl/Exception.h"

namespace cli {
namespace {

// Shared by both commands, so that one template can define their options and ParseArgs can check
// either.
struct TCipherArgs {
  std::string In, Out;
  TKeyArgs Key;
};

// Both are declared ahead because the command constants take them as template arguments, while
// their bodies use those constants to report errors.
int RunEncrypt(const TCipherArgs& args);
int RunDecrypt(const TCipherArgs& args);

// The key, IN and OUT, all needed.
template <int (*Run)(const TCipherArgs&)>
std::function<int()> DefineCipher(CLI::App& app) {
  // Parsing happens after this function returns, so the bound fields live on the heap, held by the
  // returned closure.
  auto a = std::make_shared<TCipherArgs>();
  app.add_option("IN", a->In)->required();
  app.add_option("OUT", a->Out)->required();
  AddKeyOptions(app, a->Key);
  return [a] { return Run(*a); };
}

const TCommand EncryptCommand{
    "encrypt",
    "zaplata-pack encrypt (--key TEXT | --key-hex HEX) IN OUT\n"
    "  Pads IN to whole 8-byte blocks (the last byte counts the padding bytes\n"
    "  before it) and enciphers it with Blowfish as an installer body; writes OUT.\n"
    CLI_KEY_OPTION_USAGE,
    "encipher a container body",
    DefineCipher<RunEncrypt>};

const TCommand DecryptCommand{
    "decrypt",
    "zaplata-pack decrypt (--key TEXT | --key-hex HEX) IN OUT\n"
    "  Deciphers IN as the installer does and strips the padding its last byte\n"
    "  counts; writes OUT.\n"
    CLI_KEY_OPTION_USAGE,
    "decipher a container body",
    DefineCipher<RunDecrypt>};

const TCommandRegistration RegisterEncrypt(EncryptCommand);
const TCommandRegistration RegisterDecrypt(DecryptCommand);

// Checks the key and takes the two paths; returns ExitOk or the usage error's code.
int ParseArgs(const TCommand& command, const TCipherArgs& args, TKeyOption& key, std::string& in,
              std::string& out) {
  std::string problem;
  // ResolveKey fails only on a malformed value. With neither option given it succeeds and leaves
  // Given false, which the next check turns into a usage error.
  if (!ResolveKey(args.Key, key, problem)) return UsageError(command, problem);
  if (!key.Given) return UsageError(command, "a key is needed: --key TEXT or --key-hex HEX");
  in = args.In;
  out = args.Out;
  return ExitOk;
}

int RunEncrypt(const TCipherArgs& args) {
  TKeyOption key;
  std::string in, out;
  // A wrong command line ends here, before any file is opened; UsageError has already printed the
  // problem and the usage.
  if (const int code = ParseArgs(EncryptCommand, args, key, in, out); code != ExitOk) return code;
  rtl::TMemoryStream body;
  ReadWholeFile(in, body);
  // Works in place: body holds the plain bytes before the call and the enciphered ones after it,
  // so the size must be asked for again when writing.
  pack::EncryptStream(body, key.Key);
  WriteWholeFile(out, body.Memory(), body.Size());
  return ExitOk;
}

int RunDecrypt(const TCipherArgs& args) {
  TKeyOption key;
  std::string in, out;
  if (const int code = ParseArgs(DecryptCommand, args, key, in, out); code != ExitOk) return code;
  // An empty key is refused here too, since 0 % 256 is 0, as are keys of 256 or 512 bytes; a key
  // of 257 bytes passes.
  if (key.Key.size() % 256 == 0)
    return Failure(DecryptCommand, "the key's length is a multiple of 256 bytes, which the installer cannot use");
  rtl::TMemoryStream body;
  ReadWholeFile(in, body);
  const int64_t size = body.Size();
  {
    // This cipher object only tests the key and deciphers nothing. A failed setup prints a warning
    // and the run goes on, so OUT is still written; an empty file skips the test, having nothing
    // to decipher.
    container::TBlowfish probe;
    if (size > 0 && !probe.SetupKeyFromString(key.Key))
      std::fprintf(stderr, "zaplata-pack decrypt: warning: the key is weak; the installer leaves the body as it is\n");
  }
  try {
    // Deciphers in place and strips the padding, so body.Size() below can be smaller than the size
    // taken above.
    container::DecryptStream(body, key.Key);
  } catch (const rtl::EStreamError&) {
    // Only stream errors get this wording. Other exceptions pass through to RunCommand, which
    // prints their own text.
    return Failure(DecryptCommand, in + ": the padding count exceeds the size (wrong key, or not an enciphered body)");
  }
  // OUT is written only after IN has been read whole and deciphered, so a padding error leaves OUT
  // as it was.
  WriteWholeFile(out, body.Memory(), body.Size());
  return ExitOk;
}

}  // namespace
}  // namespace cli
