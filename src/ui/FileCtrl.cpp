/*
 * Keeps a drive list and a directory list in step through a pair of mutual pointers. A drive
 * chosen in the one makes the other ask the backend for that drive's directory, rebuild its
 * entries and report its drive back through ShowDrive. ShowDrive only updates the drive list and
 * never calls the directory list, which ends the round trip. Each destructor clears the partner's
 * pointer, so either control can go first.
 */
#include "ui/FileCtrl.h"

#include <algorithm>

#include "rtl/AnsiText.h"
#include "ui/Backend.h"

namespace ui {

namespace {

char UpperDrive(char letter) { return static_cast<char>(rtl::AnsiUpperByte(static_cast<unsigned char>(letter))); }

// Gives 0 for a path without a drive letter, such as a "\\server\share" path.
char DriveOf(const std::string& path) { return path.size() >= 2 && path[1] == ':' ? UpperDrive(path[0]) : 0; }

std::string JoinPath(const std::string& directory, const std::string& name) {
  // A drive root keeps its backslash, so "C:\" and "Music" give "C:\Music" without a doubled
  // separator.
  if (!directory.empty() && directory.back() == '\\') return directory + name;
  return directory + "\\" + name;
}

}  // namespace

// The root is cut off first because its own backslashes must not split it; the rest is cut at each
// backslash and empty parts are dropped. "C:\Music\Rock" gives "C:\", "Music", "Rock";
// "\\server\share\a" gives "\\server\share", "a".
std::vector<std::string> SplitDirectory(const std::string& path) {
  std::string normal = NormalizeDirectory(path);
  std::vector<std::string> parts;
  size_t start = 0;
  if (normal.size() >= 3 && normal[1] == ':') {
    parts.push_back(normal.substr(0, 3));
    start = 3;
  } else if (normal.rfind("\\\\", 0) == 0) {
    // A share: "\\server\share" is the root.
    size_t share = normal.find('\\', 2);
    // With only "\\server" there is no second separator, so the whole text becomes the root and
    // the loop below finds nothing left.
    size_t end = share == std::string::npos ? normal.size() : normal.find('\\', share + 1);
    if (end == std::string::npos) end = normal.size();
    parts.push_back(normal.substr(0, end));
    start = end + 1;
  }
  while (start < normal.size()) {
    size_t end = normal.find('\\', start);
    if (end == std::string::npos) end = normal.size();
    if (end > start) parts.push_back(normal.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

std::string NormalizeDirectory(const std::string& path) {
  std::string normal = path;
  if (normal.size() == 2 && normal[1] == ':') return normal + "\\";
  // Stops at three characters with a colon, so "C:\\" shrinks to "C:\" and no further, while
  // "C:\Music\" becomes "C:\Music".
  while (normal.size() > 1 && normal.back() == '\\' && !(normal.size() == 3 && normal[1] == ':'))
    normal.pop_back();
  return normal;
}

TDriveComboBox::TDriveComboBox(TForm& form) : TWinControl(form, TWinControlKind::DriveList, true) {
  SetBounds(0, 0, 145, 19);
  drives_ = Backend().Drives();
  drive_ = DriveOf(Backend().WorkingDirectory());
  Changed(TControlChange::Items);
}

TDriveComboBox::~TDriveComboBox() {
  if (dirList_) dirList_->driveCombo_ = nullptr;
}

void TDriveComboBox::SetDrive(char letter) {
  ShowDrive(UpperDrive(letter));
  if (dirList_) dirList_->SetDrive(drive_);
}

void TDriveComboBox::ShowDrive(char letter) {
  // Ends the round trip from SetDrive: the directory list reports the drive that is already set
  // here.
  if (letter == drive_) return;
  drive_ = letter;
  Changed(TControlChange::Selection);
}

void TDriveComboBox::SetDirList(TDirectoryListBox* list) {
  if (dirList_) dirList_->driveCombo_ = nullptr;
  dirList_ = list;
  if (!list) return;
  // A list has one drive list at most, so its former partner must let go before this one takes
  // over.
  if (list->driveCombo_ && list->driveCombo_ != this) list->driveCombo_->dirList_ = nullptr;
  list->driveCombo_ = this;
  ShowDrive(list->Drive());
}

TDirectoryListBox::TDirectoryListBox(TForm& form) : TWinControl(form, TWinControlKind::DirectoryList, true) {
  SetBounds(0, 0, 145, 97);
  SetDirectory(Backend().WorkingDirectory());
}

TDirectoryListBox::~TDirectoryListBox() {
  if (driveCombo_) driveCombo_->dirList_ = nullptr;
}

bool TDirectoryListBox::KeyEnter() {
  if (itemIndex_ < 0) return false;
  OpenItem(itemIndex_);
  return true;
}

void TDirectoryListBox::SetDirectory(const std::string& path) {
  directory_ = NormalizeDirectory(path);
  std::vector<std::string> parts = SplitDirectory(directory_);
  levels_.clear();
  items_.clear();
  std::string level;
  for (const std::string& part : parts) {
    // Builds the full path step by step: "C:\", then "C:\Music", then "C:\Music\Rock".
    level = level.empty() ? part : JoinPath(level, part);
    levels_.push_back(level);
    items_.push_back(part);
  }
  std::vector<std::string> children = Backend().Subdirectories(directory_);
  std::sort(children.begin(), children.end(),
            [](const std::string& a, const std::string& b) { return rtl::AnsiCompareText(a, b) < 0; });
  items_.insert(items_.end(), children.begin(), children.end());
  // Selects the opened directory itself, the last level; with no levels this gives -1, no
  // selection.
  itemIndex_ = static_cast<int32_t>(levels_.size()) - 1;
  Changed(TControlChange::Items);
  if (driveCombo_) driveCombo_->ShowDrive(Drive());
}

void TDirectoryListBox::SetDrive(char letter) {
  SetDirectory(NormalizeDirectory(Backend().DriveDirectory(UpperDrive(letter))));
}

char TDirectoryListBox::Drive() const { return DriveOf(directory_); }

std::string TDirectoryListBox::ItemPath(int32_t index) const {
  if (index < 0 || index >= static_cast<int32_t>(items_.size())) return directory_;
  // The first LevelCount() entries of items_ match levels_ index by index. For "C:\Music" with a
  // subdirectory "Rock", index 1 gives "C:\Music" and index 2 gives "C:\Music\Rock".
  if (index < LevelCount()) return levels_[index];
  return JoinPath(directory_, items_[index]);
}

void TDirectoryListBox::SetItemIndex(int32_t index) {
  if (index < -1 || index >= static_cast<int32_t>(items_.size()) || index == itemIndex_) return;
  itemIndex_ = index;
  Changed(TControlChange::Selection);
}

void TDirectoryListBox::OpenItem(int32_t index) {
  if (index < 0 || index >= static_cast<int32_t>(items_.size())) return;
  SetDirectory(ItemPath(index));
}

}  // namespace ui
