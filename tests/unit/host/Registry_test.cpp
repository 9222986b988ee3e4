/*
 * Checks that reading a registry value tells a missing key from a key that lacks the value, on
 * Windows against the machine's own registry and elsewhere against the empty one the host
 * provides.
 */
#include "host/Registry.h"

#include <gtest/gtest.h>

namespace {

#ifdef _WIN32
// The real registry of the machine (a Wine prefix in the test runs): values
// every installation has.
TEST(MachineRegistry, ReadsTextValuesAndTellsMissingKeysFromMissingValues) {
  uint32_t type = 0;
  std::string data;
  ASSERT_EQ(host::MachineRegistry().ReadValue("Software\\Microsoft\\Windows NT\\CurrentVersion", "SystemRoot", type,
                                              data),
            host::TRegRead::Found);
  EXPECT_EQ(type, host::RegSz);
  // Without a zero in the data, find gives npos, which the length of the whole string cannot
  // equal; the check therefore holds only if the terminator was read too.
  EXPECT_EQ(data.substr(0, data.find('\0')).size(), data.find('\0'));
  EXPECT_NE(data.find(":\\"), std::string::npos) << data;
  EXPECT_EQ(host::MachineRegistry().ReadValue("Software\\Microsoft\\Windows NT\\CurrentVersion",
                                              "NoSuchValueHere", type, data),
            host::TRegRead::ValueMissing);
  EXPECT_EQ(host::MachineRegistry().ReadValue("Software\\NoSuchVendor\\NoSuchGame", "Dir", type, data),
            host::TRegRead::KeyMissing);
}
#else
TEST(MachineRegistry, PosixHasAnEmptyOne) {
  uint32_t type = 0;
  std::string data;
  EXPECT_EQ(host::MachineRegistry().ReadValue("Software\\A", "Dir", type, data), host::TRegRead::KeyMissing);
  EXPECT_EQ(host::MachineRegistry().ReadValue("", "", type, data), host::TRegRead::ValueMissing);
}
#endif

}  // namespace
