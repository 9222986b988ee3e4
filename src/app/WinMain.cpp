// The entry of zaplata.exe. The installer takes no command line; everything it
// needs travels behind its own image.
#include <windows.h>

#include "shell/Program.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) { return shell::RunInstaller(); }
