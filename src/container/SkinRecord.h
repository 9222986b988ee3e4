// The skin record, the entry "HEAD": its fields in the order the installer
// reads them. One reader for the installer, which applies each field as it
// comes, and for zaplata-pack inspect, which describes them.
#pragma once

#include <cstdint>
#include <string>

#include "rtl/Streams.h"

namespace container {

// The record's bitmaps and buttons, named by what the installer makes of them.
enum class TSkinPicture { Background, InfoGlyph, InstallGlyph, ExitGlyph };
enum class TSkinButton { Install, Exit, Info };

// Receives the fields as they are read. A field the record ends inside is not
// handed on; every later one is missing too.
class TSkinFields {
 public:
  virtual ~TSkinFields() = default;
  // Each of these is called with its field once it is read; none raises unless the handler does.
  virtual void LocationMode(uint16_t) {}
  virtual void Caption(const std::string&) {}
  // A bitmap starts at the stream's position (at least one byte is left):
  // load it, raising what the bitmap reader raises, which ends the record.
  virtual void Picture(TSkinPicture which, rtl::TStream& stream) = 0;
  virtual void Location(const std::string&) {}
  virtual void HasInfo(bool) {}
  virtual void Graphic(bool) {}
  virtual void ButtonCaption(TSkinButton, const std::string&) {}
  // left, top, width, height as index 0..3.
  virtual void ButtonBound(TSkinButton, int /*index*/, int32_t /*value*/) {}
  virtual void Transparent(bool) {}
};

// Reads the record from the stream's position and hands each field to fields.
// Returns whether every field the record should hold was read. Raises only
// what the stream and fields raise.
bool ReadSkinRecord(rtl::TStream& stream, TSkinFields& fields);

}  // namespace container
