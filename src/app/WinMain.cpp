#include <windows.h>

#include "rtl/Streams.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  rtl::TMemoryStream s;
  return 0;
}
