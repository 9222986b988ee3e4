/*
 * Feeds one writer a fixed run of file, copy and write calls, then compares the stream byte for
 * byte with a script assembled by hand and checks the summary's totals. The order of the calls
 * matters, since whether a copy joins depends on what came just before it.
 */
#include "pack/RecordWriter.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(RecordWriter, ACopyResumingWhereTheLastEndsExtendsIt) {
  rtl::TMemoryStream out;
  pack::TScriptSummary summary;
  pack::build::TRecordWriter w(out, summary);
  w.File("\\a", 0, true);
  w.Copy(100, 10, false);
  w.Copy(110, 5, false);   // resumes: joins the first
  w.Copy(115, 5, true);    // resumes, but reads another file's content: counted apart
  w.Copy(200, 4, true);    // elsewhere
  const unsigned char x = 'x';
  w.Write(0, &x, 1);
  w.Copy(204, 4, true);    // resumes, but after a write
  w.File("\\b", 0, false);
  w.Copy(208, 4, true);    // resumes, but into another file
  w.Finish(pack::InstallerCountLimit);
  const std::string script(reinterpret_cast<const char*>(out.Memory()), static_cast<size_t>(out.Size()));
  const std::string copy = "\xFE\xFF";
  // Lengths are given because the literals hold zero bytes, which would otherwise end them early.
  // The leading 0x20 is the copy total: 15 + 5 + 4 + 4 + 4.
  std::string expected = std::string("\x20\0\0\0", 4) + std::string("\x02\0\\a\0\0\0\0\x01", 9);
  // One record from 100 for 10 + 5 = 15 bytes.
  expected += copy + std::string("\x64\0\0\0\x0F\0\0\0", 8);
  expected += copy + std::string("\x73\0\0\0\x05\0\0\0", 8);
  expected += copy + std::string("\xC8\0\0\0\x04\0\0\0", 8);
  expected += std::string("\0\0\0\0\0\0\x01\0\0\0x", 11);
  expected += copy + std::string("\xCC\0\0\0\x04\0\0\0", 8);
  expected += std::string("\x02\0\\b\0\0\0\0\0", 9);
  expected += copy + std::string("\xD0\0\0\0\x04\0\0\0", 8);
  EXPECT_EQ(script, expected);
  EXPECT_EQ(summary.CopyRecords, 5u);
  EXPECT_EQ(summary.CopyTotal, 0x20);
  EXPECT_EQ(summary.CrossFileCopies, 4u);
  // 5 + 4 + 4 + 4; the joined 15 bytes were passed as false and stay out.
  EXPECT_EQ(summary.CrossFileBytes, 17);
  EXPECT_EQ(summary.ScriptSize, out.Size());
}

}  // namespace
