#include <windows.h>

#include <cstdlib>

#include "host/Win1250.h"
#include "ui/Backend.h"
#include "ui/Forms.h"

namespace ui {

namespace {

class TWin32FormPeer : public TFormPeer {
 public:
  void Changed(TFormChange) override {}
  void BringToFront() override {}
  void Invalidate(const TRect&) override {}
  void PaintNow() override {}
  void OuterSize(int32_t&, int32_t&) override {}
};

class TWin32ControlPeer : public TControlPeer {
 public:
  void Changed(TControlChange) override {}
};

class TWin32Backend : public TBackend {
 public:
  std::unique_ptr<TFormPeer> CreateFormPeer(TForm&) override { return std::make_unique<TWin32FormPeer>(); }
  std::unique_ptr<TControlPeer> CreateControlPeer(TWinControl&) override {
    return std::make_unique<TWin32ControlPeer>();
  }
  void RunMessageLoop(TApplication&) override {
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  void PostQuit() override { PostQuitMessage(0); }
  void ShowMessageBox(const std::string& caption, const std::string& text, TMsgDlgType type) override {
    UINT icon = type == mtError ? MB_ICONERROR : type == mtWarning ? MB_ICONWARNING : MB_ICONINFORMATION;
    std::u16string wideText = host::Win1250ToUtf16(text), wideCaption = host::Win1250ToUtf16(caption);
    MessageBoxW(nullptr, reinterpret_cast<LPCWSTR>(wideText.c_str()), reinterpret_cast<LPCWSTR>(wideCaption.c_str()),
                MB_OK | MB_TASKMODAL | icon);
  }
  [[noreturn]] void Halt(int32_t exitCode) override { std::exit(exitCode); }
  std::string ExeName() override { return {}; }
  void ScreenSize(int32_t& width, int32_t& height) override {
    width = GetSystemMetrics(SM_CXSCREEN);
    height = GetSystemMetrics(SM_CYSCREEN);
  }
  TColor FaceColor() override { return 0xC0C0C0; }
  void MeasureText(const TFont&, const std::string&, int32_t& width, int32_t& height) override {
    width = height = 0;
  }
  std::string Drives() override { return "C"; }
  std::string DriveDirectory(char letter) override { return std::string{letter, ':', '\\'}; }
  std::vector<std::string> Subdirectories(const std::string&) override { return {}; }
  std::string WorkingDirectory() override { return "C:\\"; }
};

}  // namespace

TBackend& Backend() {
  static auto* backend = new TWin32Backend;
  return *backend;
}

}  // namespace ui
