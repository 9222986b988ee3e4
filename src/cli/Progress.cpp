/*
 * Draws one self-overwriting line on stderr and formats the sizes and times in it. Whether to draw
 * is settled when a TProgressLine is constructed, so SetVerbosity has to come first. Update limits
 * how often it redraws, and Clear forgets that a line is drawn, which lets the next Update through
 * at once.
 */
#include "cli/Progress.h"

#include <unistd.h>

#include <cmath>

namespace cli {
namespace {

TVerbosity verbosity = TVerbosity::Normal;

// Enough for most terminals; a longer line would wrap and break the in-place update.
constexpr size_t LineWidth = 79;

// Rounds before splitting, so 59.6 gives "1:00" and not "0:60"; 3725 gives "1:02:05".
std::string Clock(double seconds) {
  const auto s = static_cast<long long>(std::llround(seconds));
  char text[32];
  if (s >= 3600)
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
  else
    std::snprintf(text, sizeof text, "%lld:%02lld", s / 60, s % 60);
  return text;
}

}  // namespace

TVerbosity Verbosity() { return verbosity; }
void SetVerbosity(TVerbosity value) { verbosity = value; }

std::string HumanBytes(double bytes) {
  char text[32];
  if (bytes >= 1e9)
    std::snprintf(text, sizeof text, "%.1f GB", bytes / 1e9);
  else if (bytes >= 1e6)
    std::snprintf(text, sizeof text, "%.1f MB", bytes / 1e6);
  else if (bytes >= 1e3)
    std::snprintf(text, sizeof text, "%.0f KB", bytes / 1e3);
  else
    std::snprintf(text, sizeof text, "%.0f bytes", bytes);
  return text;
}

TProgressLine::TProgressLine()
    : terminal_(verbosity != TVerbosity::Quiet && ::isatty(fileno(stderr)) == 1),
      start_(std::chrono::steady_clock::now()) {}

TProgressLine::~TProgressLine() { Clear(); }

double TProgressLine::Elapsed() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

void TProgressLine::Update(const char* what, int64_t done, int64_t total, const std::string& file) {
  if (!terminal_) return;
  const auto now = std::chrono::steady_clock::now();
  const bool finished = total > 0 && done >= total;
  // Skips a redraw only for the same file within 100 ms; the update that reaches total gets
  // through, so the line can end at 100%.
  if (drawn_ && file == lastFile_ && !finished && now - lastDraw_ < std::chrono::milliseconds(100)) return;
  lastDraw_ = now;
  lastFile_ = file;
  const int percent = total > 0 ? static_cast<int>(std::min<int64_t>(done, total) * 100 / total) : 100;
  std::string tail;
  const double seconds = Elapsed();
  // The rate is the average since construction, held back for half a second until it means
  // something: 30 MB done in 10 s is 3.0 MB/s, and 21 MB more shows "0:07 left".
  if (seconds >= 0.5 && done > 0) {
    const double rate = static_cast<double>(done) / seconds;
    tail = "  " + HumanBytes(rate) + "/s";
    if (total > done) tail += "  " + Clock(static_cast<double>(total - done) / rate) + " left";
  }
  std::string head = std::string(what) + " " + std::to_string(percent) + "%  ";
  // The file gives way when the line is too long: its end says most.
  std::string shown = file;
  // With a 15-character head and a 21-character tail, 43 remain: a 50-character name becomes "..."
  // and its last 40.
  const size_t room = LineWidth > head.size() + tail.size() ? LineWidth - head.size() - tail.size() : 0;
  if (shown.size() > room) shown = room > 3 ? "..." + shown.substr(shown.size() - (room - 3)) : std::string();
  std::fprintf(stderr, "\r%s%s%s\033[K", head.c_str(), shown.c_str(), tail.c_str());
  std::fflush(stderr);
  drawn_ = true;
}

void TProgressLine::Status(const std::string& text) {
  if (!terminal_) return;
  std::fprintf(stderr, "\r%s\033[K", text.substr(0, LineWidth).c_str());
  std::fflush(stderr);
  drawn_ = true;
  // Forgetting the file lets the next Update that names one replace this text without waiting out
  // the 100 ms.
  lastFile_.clear();
}

void TProgressLine::Clear() {
  if (!drawn_) return;
  std::fprintf(stderr, "\r\033[K");
  std::fflush(stderr);
  drawn_ = false;
}

}  // namespace cli
