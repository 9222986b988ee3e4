// The drive list and the directory list it is linked to. The directory list
// shows the levels of Directory and then its subdirectories; opening an entry
// (double click, or Enter while it has the focus) makes it the Directory, merely
// selecting one does not. Paths are Windows-1250 with backslashes.
#pragma once

#include <string>
#include <vector>

#include "ui/Controls.h"

namespace ui {

class TDirectoryListBox;

// A native drop-down list of the drives ("c:" style entries).
class TDriveComboBox : public TWinControl {
 public:
  explicit TDriveComboBox(TForm& form);
  ~TDriveComboBox() override;
  bool TakesTypedText() const override { return true; }

  // The drive letters offered, upper case, from the backend.
  const std::string& Drives() const { return drives_; }
  // The chosen drive letter, upper case.
  char Drive() const { return drive_; }
  // Chooses a drive as the user does: the linked list opens that drive's current directory.
  void SetDrive(char letter);
  // The list that follows the chosen drive.
  void SetDirList(TDirectoryListBox* list);
  TDirectoryListBox* DirList() const { return dirList_; }

 private:
  friend class TDirectoryListBox;
  void ShowDrive(char letter);
  std::string drives_;
  char drive_ = 0;
  TDirectoryListBox* dirList_ = nullptr;
};

// A native list of directory levels and subdirectories; starts at the working directory.
class TDirectoryListBox : public TWinControl {
 public:
  explicit TDirectoryListBox(TForm& form);
  ~TDirectoryListBox() override;
  bool TakesTypedText() const override { return true; }
  bool KeyEnter() override;

  // Full path of the directory last opened, without a trailing backslash except at a drive root.
  const std::string& Directory() const { return directory_; }
  // Opens a directory (its entries are read anew).
  void SetDirectory(const std::string& path);
  // Opens the drive's current directory.
  void SetDrive(char letter);
  char Drive() const;

  // The entries shown: the levels of Directory from its root, then its subdirectories.
  const std::vector<std::string>& Items() const { return items_; }
  // The full path an entry opens.
  std::string ItemPath(int32_t index) const;
  // The selected entry (-1 none); selecting does not change Directory.
  int32_t ItemIndex() const { return itemIndex_; }
  void SetItemIndex(int32_t index);
  // Opens the entry at index, as a double click does; out of range does nothing.
  void OpenItem(int32_t index);
  int32_t ItemHeight() const { return itemHeight_; }
  void SetItemHeight(int32_t value) { itemHeight_ = value; }
  // How many entries are levels of Directory (the rest are subdirectories).
  int32_t LevelCount() const { return static_cast<int32_t>(levels_.size()); }

 private:
  friend class TDriveComboBox;
  std::string directory_;
  std::vector<std::string> levels_;  // full paths of the levels, root first
  std::vector<std::string> items_;
  int32_t itemIndex_ = -1;
  int32_t itemHeight_ = 16;
  TDriveComboBox* driveCombo_ = nullptr;
};

// The parts of a directory path: "C:\" then each directory name.
std::vector<std::string> SplitDirectory(const std::string& path);
// A path without a trailing backslash, except "X:\" for a drive root.
std::string NormalizeDirectory(const std::string& path);

}  // namespace ui
