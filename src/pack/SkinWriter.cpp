/*
 * Flattens a skin into one byte vector that each helper appends to, so the order of calls in
 * SkinRecord is itself the layout of the record. Numbers go out low byte first, and the two flag
 * bytes come before the parts whose presence they decide.
 */
#include "pack/SkinWriter.h"

#include "rtl/CountedString.h"

namespace pack {

namespace {

void Append16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(uint8_t(v));
  out.push_back(uint8_t(v >> 8));
}

// The cast to unsigned keeps the bit pattern, so a negative coordinate survives: -2 goes out as FE
// FF FF FF.
void Append32(std::vector<uint8_t>& out, int32_t value) {
  const auto v = static_cast<uint32_t>(value);
  for (int shift = 0; shift < 32; shift += 8) out.push_back(uint8_t(v >> shift));
}

void AppendCountedString(std::vector<uint8_t>& out, const std::string& text) {
  const std::string bytes = rtl::CountedString(text);
  out.insert(out.end(), bytes.begin(), bytes.end());
}

void AppendButton(std::vector<uint8_t>& out, const TSkinButton& button) {
  AppendCountedString(out, button.Caption);
  Append32(out, button.Left);
  Append32(out, button.Top);
  Append32(out, button.Width);
  Append32(out, button.Height);
}

// No length goes in front of these bytes, unlike a counted string.
void AppendBytes(std::vector<uint8_t>& out, const std::vector<uint8_t>& bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

}  // namespace

std::vector<uint8_t> SkinRecord(const TSkin& skin) {
  std::vector<uint8_t> out;
  Append16(out, skin.LocationMode);
  AppendCountedString(out, skin.Caption);
  AppendBytes(out, skin.Background);
  AppendCountedString(out, skin.GameLocation);
  out.push_back(skin.HasInfoButton);
  out.push_back(skin.GraphicButtons);
  AppendButton(out, skin.Install);
  AppendButton(out, skin.Exit);
  if (skin.HasInfoButton) AppendButton(out, skin.Info);
  if (skin.GraphicButtons) {
    if (skin.HasInfoButton) AppendBytes(out, skin.InfoGlyph);
    AppendBytes(out, skin.InstallGlyph);
    AppendBytes(out, skin.ExitGlyph);
    out.push_back(skin.TransparentGlyphs);
  }
  return out;
}

}  // namespace pack
