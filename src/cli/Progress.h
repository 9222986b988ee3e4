// How zaplata-pack shows a long run: on a terminal one line on stderr that
// updates in place (percentage, current file, bytes per second, time left);
// elsewhere nothing while it runs, so that logs get only the summary lines
// the command prints at the end.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

namespace cli {

// How much a command prints: -q leaves errors and warnings only, -v adds a
// line per file and the choices made on the author's behalf.
enum class TVerbosity { Quiet, Normal, Verbose };

// The verbosity the command line asked for (Normal unless -q or -v was given).
TVerbosity Verbosity();
// Sets it; Main calls this once, before the command runs.
void SetVerbosity(TVerbosity verbosity);

class TProgressLine {
 public:
  // Shows on stderr when it is a terminal and the verbosity is not Quiet.
  TProgressLine();
  // Clears the line.
  ~TProgressLine();
  TProgressLine(const TProgressLine&) = delete;
  TProgressLine& operator=(const TProgressLine&) = delete;

  // Whether the line is shown at all.
  bool Shown() const { return terminal_; }
  // Redraws "what  42%  data/file.txt  3.1 MB/s  0:07 left" when a tenth of
  // a second has passed or the file changed; the rate and the time left come
  // from the bytes done since the first update. Never raises.
  void Update(const char* what, int64_t done, int64_t total, const std::string& file);
  // Shows a line of text in place of the progress. Never raises.
  void Status(const std::string& text);
  // Clears the line, so that what follows starts at the left. Never raises.
  void Clear();
  // Seconds since the line was made.
  double Elapsed() const;

 private:
  bool terminal_;
  bool drawn_ = false;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point lastDraw_;
  std::string lastFile_;
};

// "1.5 MB", "320 KB", "12 bytes": a size for a person to read.
std::string HumanBytes(double bytes);

}  // namespace cli
