/*
 * Reads string values through TRegIniFile from a registry held in memory. GameRegistry builds the
 * data afresh for each test; a table then pairs section, name and default with the expected text,
 * and further tests cover values of unsuitable types and the registry used when none is passed. A
 * missing key or value, or a value without data, gives the default.
 */
#include "rtl/RegIniFile.h"

#include <gtest/gtest.h>

#include "host/MemoryRegistry.h"

namespace {

using namespace std::string_literals;

host::TMemoryRegistry GameRegistry() {
  host::TMemoryRegistry r;
  // The s suffix keeps the final zero byte as part of the stored data; a plain literal would end
  // before it.
  r.SetValue("Software\\A\\B", "Dir", host::RegSz, "C:\\Hry\\Zaplata\0"s);
  r.SetValue("Software\\A\\B", "", host::RegSz, "unnamed\0"s);
  // Stored without a closing zero, so the reader has to stop at the end of the data.
  r.SetValue("Software\\A\\B", "NoTerminator", host::RegSz, "D:\\Game");
  // Text ends at the first zero byte, so this reads as "abc".
  r.SetValue("Software\\A\\B", "EmbeddedZero", host::RegSz, "abc\0def\0"s);
  r.SetValue("Software\\A\\B", "OnlyZero", host::RegSz, "\0"s);
  r.SetValue("Software\\A\\B", "Empty", host::RegSz, "");
  r.SetValue("Software\\A\\B", "Expand", host::RegExpandSz, "%WINDIR%\\Hra\0"s);
  r.SetValue("Software\\A\\B", "Number", host::RegDword, "\x01\0\0\0"s);
  r.SetValue("Software\\A\\B", "NumberEmpty", host::RegDword, "");
  r.SetValue("Software\\A\\B", "Bytes", host::RegBinary, "\x10\x20");
  r.SetValue("Software\\A\\B", "Lines", host::RegMultiSz, "a\0b\0\0"s);
  r.SetValue("", "TopLevel", host::RegSz, "root value\0"s);
  // The letter e is written as \x65 because a hex escape takes in every hex digit that follows and
  // would swallow it.
  r.SetValue("Software\\Czech", "Cesta\xEC", host::RegSz, "C:\\Hry\\\xC8\x65sk\xE1\0"s);
  r.AddKey("Software\\KeyOnly");
  return r;
}

TEST(RegIniFile, ReadStringFollowsTheLookupRules) {
  struct {
    const char* Section;
    const char* Ident;
    const char* Default;
    std::string Expected;
  } const cases[] = {
      {"Software\\A\\B", "Dir", "", "C:\\Hry\\Zaplata"},
      {"\\Software\\A\\B", "Dir", "", "C:\\Hry\\Zaplata"},
      {"\\\\Software\\A\\B", "Dir", "x", "x"},  // only one leading backslash is dropped
      {"software\\a\\b", "DIR", "", "C:\\Hry\\Zaplata"},
      {"Software\\A\\B", "", "", "unnamed"},
      {"", "TopLevel", "", "root value"},
      {"\\", "TopLevel", "", "root value"},
      {"", "", "", ""},
      {"Software\\A\\B", "NoTerminator", "", "D:\\Game"},
      {"Software\\A\\B", "EmbeddedZero", "", "abc"},
      {"Software\\A\\B", "OnlyZero", "", ""},
      {"Software\\A\\B", "Empty", "", ""},
      {"Software\\A\\B", "Empty", "dflt", "dflt"},
      {"Software\\A\\B", "NumberEmpty", "dflt", "dflt"},  // no data: the type is never looked at
      {"Software\\A\\B", "Expand", "", "%WINDIR%\\Hra"},
      {"Software\\A\\B", "Missing", "", ""},
      {"Software\\A\\B", "Missing", "dflt", "dflt"},
      {"Software\\A\\Missing", "Dir", "dflt", "dflt"},
      {"Software\\KeyOnly", "", "dflt", "dflt"},
      {"Software\\Czech", "Cesta\xEC", "", "C:\\Hry\\\xC8\x65sk\xE1"},
  };
  host::TMemoryRegistry registry = GameRegistry();
  rtl::TRegIniFile reg(registry);
  for (const auto& c : cases)
    EXPECT_EQ(reg.ReadString(c.Section, c.Ident, c.Default), c.Expected) << c.Section << " / " << c.Ident;
}

TEST(RegIniFile, OtherValueTypesRaiseWithTheValueName) {
  host::TMemoryRegistry registry = GameRegistry();
  rtl::TRegIniFile reg(registry);
  // These three hold data, so the default does not apply and the type is checked; a value of the
  // wrong type must not pass for a missing one.
  for (const char* name : {"Number", "Bytes", "Lines"}) {
    try {
      reg.ReadString("Software\\A\\B", name, "dflt");
      ADD_FAILURE() << name << ": no error";
    } catch (const rtl::ERegistryException& e) {
      EXPECT_EQ(e.Message, "Invalid data type for '"s + name + "'");
    }
  }
}

TEST(RegIniFile, DefaultRegistryIsTheMachinesOrItsReplacement) {
  host::TMemoryRegistry registry = GameRegistry();
  host::SetMachineRegistry(&registry);
  EXPECT_EQ(rtl::TRegIniFile().ReadString("Software\\A\\B", "Dir", ""), "C:\\Hry\\Zaplata");
  // The replacement is a local that the global setting points to, so it is withdrawn before the
  // local is destroyed.
  host::SetMachineRegistry(nullptr);
  EXPECT_EQ(&host::MachineRegistry() == &registry, false);
}

}  // namespace
