/*
 * Fixes the byte layout of a patch script by writing records into a memory stream and comparing
 * the whole stream with literals. A script opens with a four-byte copy total, and its records
 * follow in call order. Finish fills in that total, so it has to run before the bytes are
 * compared.
 */
#include "pack/ScriptWriter.h"

#include <gtest/gtest.h>

#include <string>

#include "rtl/Exception.h"

namespace {

std::string Bytes(rtl::TMemoryStream& s) {
  return std::string(reinterpret_cast<const char*>(s.Memory()), static_cast<size_t>(s.Size()));
}

TEST(ScriptWriter, WritesTheRecordLayoutWithCopyTotalFromCopies) {
  rtl::TMemoryStream out;
  out.WriteBuffer("@", 1);  // the script starts where the stream stands
  pack::TScriptWriter w(out);
  w.File("\\ab", 0x01020304, 1);
  w.Write(5, "xy");
  w.Append("z");
  w.Copy(0x100, 0x30);
  w.Other(-3);
  w.Copy(7, 2);
  w.Finish();
  // The length is passed because the literal holds zero bytes, at which a plain C string would
  // end.
  EXPECT_EQ(Bytes(out), std::string("@"
                                    "\x32\0\0\0"                          // CopyTotal 0x30 + 2
                                    "\x03\0\\ab\x04\x03\x02\x01\x01"      // file record
                                    "\0\0\x05\0\0\0\x02\0\0\0xy"          // write record
                                    "\xFF\xFF\x01\0\0\0z"                 // append record
                                    "\xFE\xFF\0\x01\0\0\x30\0\0\0"        // copy record
                                    "\xFD\xFF"                            // other kind
                                    "\xFE\xFF\x07\0\0\0\x02\0\0\0",
                                    1 + 4 + 10 + 12 + 7 + 10 + 2 + 10));
  EXPECT_EQ(w.CopyTotal(), 0x32);
  // An explicit total replaces the sum, and lands at offset 1, where the script began, not at the
  // stream's start.
  w.Finish(-5);
  EXPECT_EQ(Bytes(out).substr(1, 4), "\xFB\xFF\xFF\xFF");
  // The name's length doubles as the record kind, a positive 16-bit number: 0 would read as a
  // write record and 32768 as a negative kind.
  EXPECT_THROW(w.File("", 0), rtl::Exception);
  EXPECT_THROW(w.File(std::string(32768, 'a'), 0), rtl::Exception);
}

TEST(ScriptWriter, DataFromAStream) {
  rtl::TMemoryStream source, out;
  source.WriteBuffer("0123456789", 10);
  source.SetPosition(2);
  pack::TScriptWriter w(out);
  w.WriteFrom(1, source, 3);
  w.AppendFrom(source, 2);
  w.Finish();
  // The digits stand in literals of their own, since "\0" followed by "234" would be read as the
  // octal escape \023 and a 4.
  EXPECT_EQ(Bytes(out), std::string("\0\0\0\0"
                                    "\0\0\x01\0\0\0\x03\0\0\0" "234"
                                    "\xFF\xFF\x02\0\0\0" "56",
                                    4 + 10 + 3 + 6 + 2));
  // Seven of the ten source bytes are behind the position, so only three are left.
  EXPECT_THROW(w.AppendFrom(source, 10), rtl::EReadError);
}

}  // namespace
