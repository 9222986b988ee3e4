// The installer run headless: an executable image with a payload after it is
// written to a temporary directory, the program entry runs against it, and the
// tests play the user on the windows it made.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "unit/PeImage.h"
#include "unit/TempDir.h"
#include "host/MemoryRegistry.h"
#include "pack/BitmapWriter.h"
#include "pack/ContainerWriter.h"
#include "pack/ScriptWriter.h"
#include "pack/SkinWriter.h"
#include "rtl/LittleEndian.h"
#include "shell/OwnText.h"
#include "shell/Program.h"
#include "shell/MainWindow.h"
#include "shell/DirectoryChooser.h"
#include "shell/PathEntry.h"
#include "shell/ProgressWindow.h"
#include "ui/headless/Headless.h"

namespace shell_tests {

using pack::TContainerEntry;

inline std::string Bytes(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// A bitmap file of a plain picture, 24 bits per pixel unless told otherwise.
inline std::vector<uint8_t> Bitmap(int32_t width, int32_t height, uint32_t colour = 0x336699) {
  return pack::BitmapFile(pack::TCanvas(width, height, colour));
}

// A patch script that changes nothing: CopyTotal, then one record of kind -3.
inline std::string IdleScript() {
  rtl::TMemoryStream script;
  pack::TScriptWriter writer(script);
  writer.Other(-3);
  writer.Finish();
  return std::string(reinterpret_cast<const char*>(script.Memory()), static_cast<size_t>(script.Size()));
}

// A text-mode skin: 200 x 100 background, two buttons, the given mode and location.
inline pack::TSkin TextSkin(uint16_t mode = 0, const std::string& location = "Software\\Hra\\Dir") {
  pack::TSkin skin;
  skin.LocationMode = mode;
  skin.Caption = "Patch";
  skin.Background = Bitmap(200, 100);
  skin.GameLocation = location;
  skin.Install = {"&Instalovat", 10, 60, 80, 25};
  skin.Exit = {"&Konec", 110, 60, 80, 25};
  return skin;
}

class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host::SetMachineRegistry(&Registry);
    ExePath = Dir.Name("setup.exe");
  }
  void TearDown() override {
    ui::headless::Reset();
    host::SetMachineRegistry(nullptr);
    shell::ResetProgramState();
  }

  // An executable image whose headers put the payload at 0x400.
  static std::string Image() { return testing_support::StartUpImage(); }

  static std::string Container(const std::vector<TContainerEntry>& entries) {
    rtl::TMemoryStream out;
    pack::WriteContainer(out, entries, {});
    return std::string(reinterpret_cast<const char*>(out.Memory()), static_cast<size_t>(out.Size()));
  }

  // Writes the executable with these bytes after the image and runs the program
  // entry; the exit code Halt was called with, if it was.
  std::optional<int32_t> StartWithPayload(const std::string& payload) {
    Dir.Put("setup.exe", Image() + payload);
    ui::headless::Reset(ExePath);
    ui::headless::SetDirectories(Directories, WorkingDirectory);
    try {
      shell::RunInstaller();
    } catch (const ui::headless::EHalt& halt) {
      return halt.ExitCode;
    }
    return std::nullopt;
  }
  std::optional<int32_t> Start(const std::vector<TContainerEntry>& entries) {
    return StartWithPayload(Container(entries));
  }
  // A payload of this skin record and script.
  std::optional<int32_t> Start(const std::string& head, const std::string& data = IdleScript()) {
    return Start({{"DATA", data}, {"HEAD", head}});
  }
  std::optional<int32_t> Start(const pack::TSkin& skin, const std::string& data = IdleScript()) {
    return Start(Bytes(pack::SkinRecord(skin)), data);
  }

  // The boxes shown so far, as "caption|text".
  static std::vector<std::string> Boxes() {
    std::vector<std::string> boxes;
    for (const auto& box : ui::headless::ShownBoxes()) boxes.push_back(box.Caption + "|" + box.Text);
    return boxes;
  }

  testing_support::TTempDir Dir;
  host::TMemoryRegistry Registry;
  std::string ExePath;
  // The directory tree the chooser shows, and the directory the program starts in.
  std::vector<std::string> Directories{"C:\\"};
  std::string WorkingDirectory = "C:\\";
};

}  // namespace shell_tests
