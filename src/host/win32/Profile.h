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
  FlushFiles, RemoveDirectory, FileLength, IsLink, FlushThread, FormRepaint, ProgressSet, TextSet, MoveAndOpen,
  FlushWait, FlushOwn, MapFile, NamesEndingWith, SlotCount
};
inline const char* const Names[SlotCount] = {
    "OpenFile", "ReadFile", "WriteFile", "SeekFile", "SetEndOfFile", "FileSize", "CloseFile", "MoveFile",
    "ReplaceFile", "DeleteFile", "CreateDirectory", "PathKind", "QueryPath", "DirectoryNames", "FreeSpace",
    "FlushFile", "BeginFlush", "FinishFlushes", "FlushFiles", "RemoveDirectory", "FileLength", "IsLink",
    "FlushThread", "FormRepaint", "ProgressSet", "TextSet", "MoveAndOpen", "FlushWait", "FlushOwn", "MapFile",
    "NamesEndingWith"};

// The look before the run and the run itself are told apart by the journal's
// creation, and the GUI thread's calls from those of the helper threads.
enum TPhase { BeforeRun, InRun, PhaseCount };
inline const char* const PhaseNames[PhaseCount] = {"before the run", "run"};

struct TTotals {
  std::atomic<long long> Calls[PhaseCount][2][SlotCount] = {};
  std::atomic<long long> Ticks[PhaseCount][2][SlotCount] = {};
  std::atomic<long long> First[PhaseCount][2][SlotCount] = {};  // when the first such call began
  std::atomic<int> Phase{BeforeRun};
  std::atomic<long long> PhaseStart[PhaseCount] = {};
  DWORD MainThread = GetCurrentThreadId();
  LARGE_INTEGER Start;
  TTotals() { QueryPerformanceCounter(&Start); }
  void Enter(TPhase phase) {
    if (Phase.exchange(phase) == phase) return;
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    PhaseStart[phase] = now.QuadPart;
  }
  ~TTotals() {
    const char* path = std::getenv("ZAPLATA_HOST_PROFILE");
    if (!path) return;
    FILE* f = std::fopen(path, "a");
    if (!f) return;
    LARGE_INTEGER freq, now;
    QueryPerformanceFrequency(&freq);
    QueryPerformanceCounter(&now);
    const double f1 = double(freq.QuadPart);
    std::fprintf(f, "process %.3f s\n", double(now.QuadPart - Start.QuadPart) / f1);
    if (PhaseStart[InRun])
      std::fprintf(f, "run (journal created to exit) %.3f s, journal created at %.3f s\n",
                   double(now.QuadPart - PhaseStart[InRun]) / f1, double(PhaseStart[InRun] - Start.QuadPart) / f1);
    for (int p = 0; p < PhaseCount; ++p)
      for (int t = 0; t < 2; ++t) {
        std::fprintf(f, "-- %s, %s\n", PhaseNames[p], t == 0 ? "GUI thread" : "other threads");
        for (int i = 0; i < SlotCount; ++i)
          if (Calls[p][t][i])
            std::fprintf(f, "%-16s %8lld calls %9.3f ms %7.1f us/call, first at %.3f s\n", Names[i],
                         Calls[p][t][i].load(), 1e3 * double(Ticks[p][t][i]) / f1,
                         1e6 * double(Ticks[p][t][i]) / f1 / double(Calls[p][t][i]),
                         double(First[p][t][i] - Start.QuadPart) / f1);
      }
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
    const int phase = Totals.Phase, thread = GetCurrentThreadId() == Totals.MainThread ? 0 : 1;
    if (Totals.Calls[phase][thread][slot_]++ == 0) Totals.First[phase][thread][slot_] = start_.QuadPart;
    Totals.Ticks[phase][thread][slot_] += end.QuadPart - start_.QuadPart;
  }

 private:
  TSlot slot_;
  LARGE_INTEGER start_;
};

}  // namespace host::profile

#define HOST_PROFILE(slot) const ::host::profile::TTimer hostProfileTimer(::host::profile::slot)
#define HOST_PROFILE_PHASE(phase) ::host::profile::Totals.Enter(::host::profile::phase)
#else
#define HOST_PROFILE(slot)
#define HOST_PROFILE_PHASE(phase)
#endif
