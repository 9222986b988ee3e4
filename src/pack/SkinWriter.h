// Writes the skin record (the entry "HEAD"): location mode, caption, background
// bitmap, game location, flags, button captions and rectangles, glyph bitmaps
// and the transparency flag, each present exactly when the record says.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pack {

// A push button of the main window: caption (Windows-1250, "&" marks the accelerator) and rectangle.
struct TSkinButton {
  std::string Caption;
  int32_t Left = 0, Top = 0, Width = 75, Height = 25;
};

struct TSkin {
  uint16_t LocationMode = 0;    // 0: registry, other: dialog
  std::string Caption;          // window caption, Windows-1250
  std::vector<uint8_t> Background;  // a bitmap file
  std::string GameLocation;     // registry: key path\value name; dialog: suggested directory
  uint8_t HasInfoButton = 0;    // flag bytes are written as given (any nonzero value sets)
  uint8_t GraphicButtons = 0;
  TSkinButton Install, Exit;
  TSkinButton Info;                  // written only with HasInfoButton
  std::vector<uint8_t> InfoGlyph;    // written with GraphicButtons and HasInfoButton
  std::vector<uint8_t> InstallGlyph; // written with GraphicButtons
  std::vector<uint8_t> ExitGlyph;    // written with GraphicButtons
  uint8_t TransparentGlyphs = 0;     // written with GraphicButtons
};

// The bytes of the skin record. Raises rtl::Exception for a string longer
// than 65,535 bytes (see rtl/CountedString.h).
std::vector<uint8_t> SkinRecord(const TSkin& skin);

}  // namespace pack
