// The program's own texts reach the windows as Windows-1250 bytes.
#include <gtest/gtest.h>

#include "shell/OwnText.h"

namespace {

TEST(Ansi, ConvertsTheProgramsTextsToWindows1250) {
  struct {
    const char* Utf8;
    // Split literals such as "\x80" "b" end the hex escape before a letter that is itself a hex
    // digit. The arrow has no Windows-1250 code and is expected as a question mark.
    const char* Ansi;
  } const cases[] = {
      {"Soubor je poškozen.", "Soubor je po\x9Akozen."},
      {"Hra není správně nainstalována.", "Hra nen\xED spr\xE1vn\xEC nainstalov\xE1na."},
      {"Výběr adresáře", "V\xFD" "b\xECr adres\xE1\xF8" "e"},
      {"Průběh úpravy", "Pr\xF9" "b\xECh \xFApravy"},
      {"Z&rušit", "Z&ru\x9Ait"},
      {"a€b", "a\x80" "b"},
      {"x→y", "x?y"},
  };
  for (const auto& c : cases) EXPECT_EQ(shell::Ansi(c.Utf8), c.Ansi) << c.Utf8;
}

}  // namespace
