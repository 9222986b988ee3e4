// zaplata-pack inspect: what an installer or container holds.
#include <cstdio>
#include <CLI/CLI.hpp>

#include <memory>
#include <string>
#include <vector>

#include "cli/Command.h"
#include "cli/Describe.h"
#include "cli/Json.h"
#include "cli/KeyOption.h"
#include "cli/PayloadFile.h"
#include "pack/Win1250Text.h"
#include "rtl/AnsiText.h"

namespace cli {
namespace {

// Declared ahead because InspectCommand stores this function's address, while its definition below
// reaches Run, which in turn needs InspectCommand for usage errors.
std::function<int()> Define(CLI::App& app);

const TCommand InspectCommand{
    "inspect",
    "zaplata-pack inspect FILE [--json] [--key TEXT | --key-hex HEX]\n"
    "  FILE is an installer (the stub followed by a container) or a bare container.\n"
    "  Prints the payload offset of an installer, both marks, the compressed body's\n"
    "  restart points when it has them, and every entry's\n"
    "  name and size, with what the skin record and the patch script hold.\n"
    "  --json   one JSON object on stdout instead:\n"
    "           {\"file\": PATH, \"installer\": true|false,\n"
    "            \"payload_offset\": N|null, \"compression_mark\": N, \"compressed\": true|false,\n"
    "            \"encryption_mark\": N, \"enciphered\": true|false, \"restart_points\": N|null,\n"
    "            \"entries\": [{\"name\": NAME, \"size\": N}, ...]}\n"
    "           where the entry DATA also has \"script\": {\"copy_total\": N,\n"
    "           \"copy_sum\": N, \"records\": {\"file\": N, \"write\": N, \"append\": N,\n"
    "           \"copy\": N, \"other\": N}, \"damaged\": null|TEXT}\n"
    "           (names in UTF-8, entries in the container's order)\n" CLI_KEY_OPTION_USAGE " (for an enciphered payload)",
    "list the entries of an installer or container",
    Define};

// Runs before main and adds the command to the table that main searches by name. It has to stay
// below InspectCommand: objects in one source file are initialized in the order they are defined.
const TCommandRegistration Register(InspectCommand);

// Only a mark equal to meaning reads as set; every other byte, even one the format does not know,
// reads as unset. The number is printed beside the word so that an odd value stays visible.
std::string MarkText(unsigned char mark, unsigned char meaning, const char* set, const char* unset) {
  char text[64];
  std::snprintf(text, sizeof text, "0x%02X (%s)", mark, mark == meaning ? set : unset);
  return text;
}

// Lines about an entry's content, below its name and size. Summaries of the
// entries the installer reads (the skin record, the patch script) belong here,
// keyed by entry name.
void SummarizeEntry(const std::string& name, rtl::TMemoryStream& data, FILE* out) { DescribeEntry(name, data, out); }

// Filled by the command-line parse through references that Define hands to the parser, so nothing
// here is valid until the parse has ended.
struct TInspectArgs {
  std::string File;
  bool Json = false;
  TKeyArgs Key;
};

// The key is resolved and the whole payload loaded before anything is printed, so a bad key or a
// damaged file leaves stdout empty instead of holding half a JSON object. Exceptions from the load
// pass through to the command runner, which prints them and returns the failure code.
int Run(const TInspectArgs& a) {
  const std::vector<std::string> args{a.File};
  std::string problem;
  TKeyOption key;
  if (!ResolveKey(a.Key, key, problem)) return UsageError(InspectCommand, problem);
  const bool json = a.Json;

  container::TLumoStreams streams;
  const TPayloadFile payload = LoadPayloadFile(args[0], key, streams);
  if (json) {
    // The strings behind these c_str() calls are temporaries that live until the end of the full
    // printf statement. Moving one into a pointer variable first would leave that pointer
    // dangling.
    std::printf("{\"file\": %s, \"installer\": %s, \"payload_offset\": %s,\n", JsonString(args[0]).c_str(),
                payload.IsInstaller ? "true" : "false",
                payload.IsInstaller ? std::to_string(payload.PayloadOffset).c_str() : "null");
    // The raw marks go out as numbers next to the booleans, so a reader can tell an unexpected
    // mark from a plain unset one. A negative RestartPoints means that no restart points were
    // counted and becomes null, while 0 would print as 0.
    std::printf(" \"compression_mark\": %u, \"compressed\": %s, \"encryption_mark\": %u, \"enciphered\": %s,"
                " \"restart_points\": %s,\n",
                payload.CompressionMark, payload.CompressionMark == container::CompressionMark ? "true" : "false",
                payload.EncryptionMark, payload.EncryptionMark == container::EncryptionMark ? "true" : "false",
                payload.RestartPoints < 0 ? "null" : std::to_string(payload.RestartPoints).c_str());
    std::printf(" \"entries\": [");
    for (size_t i = 0; i < streams.EntryCount(); ++i) {
      // The comma comes before each entry but the first, so two entries give "{...},{...}" with
      // none trailing. The entry's object stays open here so that a script can still be added to
      // it.
      std::printf("%s\n  {\"name\": %s, \"size\": %lld", i ? "," : "",
                  JsonString(pack::Utf8Text(streams.EntryName(i))).c_str(),
                  static_cast<long long>(streams.EntrySize(i)));
      // The name is compared ignoring case, so an entry called "data" gets the script member too.
      if (rtl::AnsiCompareText(streams.EntryName(i), "DATA") == 0) {
        // Reading a damaged script does not raise, so the JSON begun above is still finished: the
        // counts then cover the records before the damage, and "damaged" carries the description.
        TScriptFacts facts = ReadScriptFacts(streams.EntryData(i));
        using patch::TRecordKind;
        // Indexing Counts inserts a zero for a kind the script has no records of, which is why
        // facts is not const. A script without append records thus prints "append": 0 and all five
        // members are present.
        std::printf(",\n   \"script\": {\"copy_total\": %d, \"copy_sum\": %lld, \"records\": {\"file\": %lld, "
                    "\"write\": %lld, \"append\": %lld, \"copy\": %lld, \"other\": %lld}, \"damaged\": %s}",
                    facts.CopyTotal, static_cast<long long>(facts.CopySum),
                    static_cast<long long>(facts.Counts[TRecordKind::File]),
                    static_cast<long long>(facts.Counts[TRecordKind::Write]),
                    static_cast<long long>(facts.Counts[TRecordKind::Append]),
                    static_cast<long long>(facts.Counts[TRecordKind::Copy]),
                    static_cast<long long>(facts.Counts[TRecordKind::Other]),
                    facts.Problem.empty() ? "null" : JsonString(facts.Problem).c_str());
      }
      std::printf("}");
    }
    std::printf("]}\n");
    return ExitOk;
  }
  if (payload.IsInstaller)
    std::printf("payload offset: %u (0x%X)\n", static_cast<unsigned>(payload.PayloadOffset),
                static_cast<unsigned>(payload.PayloadOffset));
  else
    std::printf("bare container\n");
  std::printf("compression mark: %s\n",
              MarkText(payload.CompressionMark, container::CompressionMark, "compressed", "not compressed").c_str());
  std::printf("encryption mark: %s\n",
              MarkText(payload.EncryptionMark, container::EncryptionMark, "enciphered", "not enciphered").c_str());
  if (payload.RestartPoints >= 0)
    std::printf("restart points: %lld (the installer decodes the pieces between them side by side)\n",
                static_cast<long long>(payload.RestartPoints));
  std::printf("entries: %zu\n", streams.EntryCount());
  for (size_t i = 0; i < streams.EntryCount(); ++i) {
    // Taken by reference, since the summary below reads the same stream that the size comes from.
    rtl::TMemoryStream& data = streams.EntryData(i);
    std::printf("  %s\t%lld\n", pack::Utf8Text(streams.EntryName(i)).c_str(),
                static_cast<long long>(data.Size()));
    SummarizeEntry(streams.EntryName(i), data, stdout);
  }
  return ExitOk;
}

// The parse happens after this function returns, and the parser keeps references to the fields of
// *a. The returned lambda holds a share of the struct, which keeps those references valid through
// the parse and the values alive for Run.
std::function<int()> Define(CLI::App& app) {
  auto a = std::make_shared<TInspectArgs>();
  app.add_option("FILE", a->File)->required();
  app.add_flag("--json", a->Json, "one JSON object on stdout");
  AddKeyOptions(app, a->Key);
  return [a] { return Run(*a); };
}

}  // namespace
}  // namespace cli
