// For a measuring build only (ZAPLATA_HOST_PROFILE defined): how often each
// host call and window repaint ran and how long it took, written at the exit
// of the process to the file the environment variable ZAPLATA_HOST_PROFILE
// names. The shipped program has none of it. A build of it:
//   cmake -S . -B build/win32-prof -G Ninja -DCMAKE_TOOLCHAIN_FILE=$PWD/cmake/mingw-i686.cmake
//     -DCMAKE_BUILD_TYPE=MinSizeRel -DCMAKE_CXX_FLAGS=-DZAPLATA_HOST_PROFILE -DZAPLATA_TESTS=OFF
// then ZAPLATA_HOST_PROFILE='Z:\tmp\profile.txt' in the environment of the run
// (tests/e2e/installtime.py passes its environment on to Wine).
#pragma once

#ifdef ZAPLATA_HOST_PROFILE
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace host::profile {

enum TSlot {
  OpenFile, ReadFile, WriteFile, SeekFile, SetEndOfFile, FileSize, CloseFile, MoveFile, ReplaceFile, DeleteFile,
  CreateDirectory, PathKind, QueryPath, DirectoryNames, FreeSpace, FlushFile, BeginFlush, FinishFlushes,
  FlushFiles, RemoveDirectory, FileLength, IsLink, FlushThread, FormRepaint, ProgressSet, TextSet, SlotCount
};
inline const char* const Names[SlotCount] = {
    "OpenFile", "ReadFile", "WriteFile", "SeekFile", "SetEndOfFile", "FileSize", "CloseFile", "MoveFile",
    "ReplaceFile", "DeleteFile", "CreateDirectory", "PathKind", "QueryPath", "DirectoryNames", "FreeSpace",
    "FlushFile", "BeginFlush", "FinishFlushes", "FlushFiles", "RemoveDirectory", "FileLength", "IsLink",
    "FlushThread", "FormRepaint", "ProgressSet", "TextSet"};

struct TTotals {
  std::atomic<long long> Calls[SlotCount] = {};
  std::atomic<long long> Ticks[SlotCount] = {};
  LARGE_INTEGER Start;
  TTotals() { QueryPerformanceCounter(&Start); }
  ~TTotals() {
    const char* path = std::getenv("ZAPLATA_HOST_PROFILE");
    if (!path) return;
    FILE* f = std::fopen(path, "a");
    if (!f) return;
    LARGE_INTEGER freq, now;
    QueryPerformanceFrequency(&freq);
    QueryPerformanceCounter(&now);
    std::fprintf(f, "process %.3f s\n", double(now.QuadPart - Start.QuadPart) / double(freq.QuadPart));
    for (int i = 0; i < SlotCount; ++i)
      if (Calls[i])
        std::fprintf(f, "%-16s %8lld calls %9.3f ms %7.1f us/call\n", Names[i], Calls[i].load(),
                     1e3 * double(Ticks[i]) / double(freq.QuadPart),
                     1e6 * double(Ticks[i]) / double(freq.QuadPart) / double(Calls[i]));
    std::fclose(f);
  }
};
inline TTotals Totals;

class TTimer {
 public:
  explicit TTimer(TSlot slot) : slot_(slot) { QueryPerformanceCounter(&start_); }
  ~TTimer() {
    LARGE_INTEGER end;
    QueryPerformanceCounter(&end);
    Totals.Calls[slot_] += 1;
    Totals.Ticks[slot_] += end.QuadPart - start_.QuadPart;
  }

 private:
  TSlot slot_;
  LARGE_INTEGER start_;
};

}  // namespace host::profile

#define HOST_PROFILE(slot) const ::host::profile::TTimer hostProfileTimer(::host::profile::slot)
#else
#define HOST_PROFILE(slot)
#endif
