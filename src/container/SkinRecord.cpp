/*
 * Decodes a record that carries no field tags, so the order of the reads is the layout itself.
 * Each value goes to the handler as soon as it is complete, and the first one cut short ends the
 * reading with false, leaving the handler with the fields before it. Two flags read midway decide
 * which buttons, bitmaps and closing flag follow.
 */
#include "container/SkinRecord.h"

#include <optional>

#include "rtl/CountedString.h"
#include "rtl/LittleEndian.h"

namespace container {
namespace {

// Reads an integer field; nothing when the record ends inside it.
template <class T>
std::optional<T> ReadField(rtl::TStream& stream) {
  unsigned char bytes[sizeof(T)];
  if (stream.Read(bytes, sizeof bytes) != static_cast<int64_t>(sizeof bytes)) return std::nullopt;
  if constexpr (sizeof(T) == 1) return static_cast<T>(bytes[0]);
  if constexpr (sizeof(T) == 2) return static_cast<T>(rtl::LoadLE16(bytes));
  if constexpr (sizeof(T) == 4) return static_cast<T>(rtl::LoadLE32(bytes));
}

// Any nonzero byte counts as true, so 2 reads the same as 1.
std::optional<bool> ReadFlag(rtl::TStream& stream) {
  if (auto byte = ReadField<uint8_t>(stream)) return *byte != 0;
  return std::nullopt;
}

bool ReadPicture(rtl::TStream& stream, TSkinFields& fields, TSkinPicture which) {
  if (stream.Position() >= stream.Size()) return false;
  // The handler must leave the stream just past the bitmap, because the next field is read from
  // wherever it stops.
  fields.Picture(which, stream);
  return true;
}

bool ReadButton(rtl::TStream& stream, TSkinFields& fields, TSkinButton which) {
  const auto caption = rtl::ReadCountedString(stream);
  if (!caption) return false;
  fields.ButtonCaption(which, *caption);
  for (int i = 0; i < 4; ++i) {
    const auto value = ReadField<int32_t>(stream);
    if (!value) return false;
    // Bounds go out singly: a record ending after two has already set left and top.
    fields.ButtonBound(which, i, *value);
  }
  return true;
}

}  // namespace

bool ReadSkinRecord(rtl::TStream& stream, TSkinFields& fields) {
  const auto mode = ReadField<uint16_t>(stream);
  if (!mode) return false;
  fields.LocationMode(*mode);
  const auto caption = rtl::ReadCountedString(stream);
  if (!caption) return false;
  fields.Caption(*caption);
  if (!ReadPicture(stream, fields, TSkinPicture::Background)) return false;
  const auto location = rtl::ReadCountedString(stream);
  if (!location) return false;
  fields.Location(*location);
  const auto info = ReadFlag(stream);
  if (!info) return false;
  const bool hasInfo = *info;
  fields.HasInfo(hasInfo);
  const auto glyphs = ReadFlag(stream);
  if (!glyphs) return false;
  const bool graphic = *glyphs;
  fields.Graphic(graphic);
  if (!ReadButton(stream, fields, TSkinButton::Install) || !ReadButton(stream, fields, TSkinButton::Exit)) return false;
  if (hasInfo && !ReadButton(stream, fields, TSkinButton::Info)) return false;
  // Without glyphs the record is complete here, and Transparent is not called.
  if (!graphic) return true;
  // The info glyph precedes the other two, whereas the info button comes last.
  if (hasInfo && !ReadPicture(stream, fields, TSkinPicture::InfoGlyph)) return false;
  if (!ReadPicture(stream, fields, TSkinPicture::InstallGlyph) || !ReadPicture(stream, fields, TSkinPicture::ExitGlyph))
    return false;
  const auto transparent = ReadFlag(stream);
  if (!transparent) return false;
  fields.Transparent(*transparent);
  return true;
}

}  // namespace container
