/*
 * Moves files between disk and the commands: paths arrive as UTF-8 and are turned into
 * Windows-1250 names before a stream opens them. Loading a payload first decides whether the file
 * is an installer or a bare container, finds where the container starts, looks at its two marks
 * and then hands the stream to the entry loader. Errors from that load are raised again with the
 * path in front. Output can go through a neighbouring ".part" file that takes the target's name
 * only once it is complete.
 */
#include "cli/PayloadFile.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "container/PayloadLocation.h"
#include "container/RestartIndex.h"
#include "host/FileSystem.h"
#include "pack/Win1250Text.h"
#include "rtl/Exception.h"

namespace cli {
namespace {

// Accepts only a PE header at offset 0x100, so another executable with its header elsewhere is
// treated as a bare container. A file too short for either read gives false. The position is left
// moved, and the caller has to set it again.
bool IsInstaller(rtl::TFileStream& file) {
  char mz[2] = {}, pe[4] = {};
  file.SetPosition(0);
  if (file.Read(mz, 2) != 2 || std::memcmp(mz, "MZ", 2) != 0) return false;
  file.SetPosition(0x100);
  return file.Read(pe, 4) == 4 && std::memcmp(pe, "PE\0\0", 4) == 0;
}

}  // namespace

std::string FileNameArg(const std::string& utf8Path) {
  std::string why;
  auto name = pack::Win1250Form(utf8Path, &why);
  if (!name) throw rtl::Exception(utf8Path + ": " + why);
  return std::move(*name);
}

// Backslashes become slashes only where the host counts '/' as a separator; otherwise they stay.
std::string HostPath(const std::string& win1250Name) {
  std::string shown = pack::Utf8Text(win1250Name);
  if (std::string_view(host::PathSeparators()).find('/') != std::string_view::npos)
    std::replace(shown.begin(), shown.end(), '\\', '/');
  return shown;
}

void ReadWholeFile(const std::string& utf8Path, rtl::TMemoryStream& out) {
  rtl::TFileStream file(FileNameArg(utf8Path), rtl::fmOpenRead | rtl::fmShareDenyWrite);
  const int64_t size = file.Size();
  // Room is reserved once for what out already holds plus the file: 1000 bytes held and a file of
  // 500 give a capacity of 1500.
  out.SetCapacity(out.Size() + size);
  if (size > 0) out.CopyFrom(file, size);
}

void WriteWholeFile(const std::string& utf8Path, const void* data, int64_t size) {
  rtl::TFileStream file(FileNameArg(utf8Path), rtl::fmCreate);
  file.WriteBuffer(data, size);
}

void WriteFileThrough(const std::string& utf8Path, const std::function<void(rtl::TStream&)>& write) {
  const std::string target = FileNameArg(utf8Path), part = target + ".part";
  try {
    // The inner scope closes the stream before the file is replaced, and unwinding closes it
    // before the handler deletes the partial file.
    rtl::TFileStream file(part, rtl::fmCreate);
    write(file);
  } catch (...) {
    host::DeleteFile(part);
    throw;
  }
  if (const uint32_t error = host::ReplaceFile(part, target)) {
    host::DeleteFile(part);
    throw rtl::EStreamError("Cannot create file \"" + utf8Path + "\" (error " + std::to_string(error) + ")");
  }
}

TPayloadFile LoadPayloadFile(const std::string& utf8Path, const TKeyOption& key, container::TLumoStreams& streams) {
  rtl::TFileStream file(FileNameArg(utf8Path), rtl::fmOpenRead | rtl::fmShareDenyNone);
  TPayloadFile result;
  result.IsInstaller = IsInstaller(file);
  if (result.IsInstaller) {
    try {
      result.PayloadOffset = container::LocatePayload(file);
    } catch (const container::ECorruptFile&) {
      throw container::ECorruptFile(utf8Path +
                                    ": damaged installer: its section table cannot be read or points past the end");
    }
  } else {
    file.SetPosition(0);
  }
  // For an installer this relies on LocatePayload leaving the stream at the container's first
  // byte.
  const int64_t start = file.Position();
  // Looks at the marks early so that a missing key gets its own message instead of a damage
  // report. A file too short for both marks goes on to the load, and the position is put back for
  // it.
  if (file.Read(&result.CompressionMark, 1) == 1 && file.Read(&result.EncryptionMark, 1) == 1 &&
      result.EncryptionMark == container::EncryptionMark && !key.Given)
    throw rtl::Exception(utf8Path + ": the payload is enciphered: give its key with --key TEXT or --key-hex HEX");
  file.SetPosition(start);
  if (key.Given) streams.Key = key.Key;
  std::string hint;
  // A wrong key deciphers to garbage, which the load cannot tell from damage, so the message names
  // both causes.
  if (result.EncryptionMark == container::EncryptionMark) hint = " (or the key is wrong)";
  try {
    streams.LoadCollectionFile(file);
  } catch (const rtl::EOutOfMemory&) {
    throw rtl::Exception(utf8Path + ": not enough memory to load the payload");
  } catch (const std::bad_alloc&) {
    throw rtl::Exception(utf8Path + ": not enough memory to load the payload");
  } catch (const container::ECorruptFile& e) {
    throw container::ECorruptFile(utf8Path + ": damaged payload: " + e.Message + hint);
  } catch (const rtl::EStreamError& e) {
    throw container::ECorruptFile(utf8Path + ": damaged payload: " + e.Message + hint);
  }
  // The load has checked the list already: this only counts its points.
  if (result.CompressionMark == container::CompressionMark && result.EncryptionMark != container::EncryptionMark) {
    // The index is looked for right behind the two marks, and only in a compressed body that is
    // not enciphered. If none is read, RestartPoints keeps its initial value.
    container::TRestartIndex index;
    if (container::ReadRestartIndex(file, start + 2, file.Size(), index))
      result.RestartPoints = static_cast<int64_t>(index.Points.size());
  }
  return result;
}

}  // namespace cli
