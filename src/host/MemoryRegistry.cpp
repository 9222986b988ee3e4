/*
 * Keeps registry keys in one flat map from the full folded path to that key's values, with no tree
 * of nodes. AddKey, SetValue and ReadValue each split a path, fold its names and join them again,
 * so spellings that differ in case meet at one entry. Both writers ignore a path with an empty
 * name in it.
 */
#include "host/MemoryRegistry.h"

#include <vector>

namespace host {

namespace {

std::string Fold(const std::string& name) {
  std::string out = name;
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

// The key names of a path; false when one of them is empty.
bool SplitKeyPath(const std::string& keyPath, std::vector<std::string>& names) {
  names.clear();
  if (keyPath.empty()) return true;
  size_t start = 0;
  for (;;) {
    const size_t end = keyPath.find('\\', start);
    const std::string name = keyPath.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // For "A\" the second round starts at the end of the text, where substr gives an empty name,
    // so a trailing backslash fails too.
    if (name.empty()) return false;
    names.push_back(Fold(name));
    if (end == std::string::npos) return true;
    start = end + 1;
  }
}

}  // namespace

void TMemoryRegistry::AddKey(const std::string& keyPath) {
  std::vector<std::string> names;
  if (!SplitKeyPath(keyPath, names)) return;
  std::string path;
  // Indexing creates an absent entry and leaves a present one alone; "A\B" yields the root, "a"
  // and "a\b".
  keys_[path];
  for (const auto& name : names) {
    path += path.empty() ? name : "\\" + name;
    keys_[path];
  }
}

void TMemoryRegistry::SetValue(const std::string& keyPath, const std::string& valueName, uint32_t type,
                               const std::string& data) {
  AddKey(keyPath);
  std::vector<std::string> names;
  if (!SplitKeyPath(keyPath, names)) return;
  std::string path;
  for (const auto& name : names) path += path.empty() ? name : "\\" + name;
  keys_[path][Fold(valueName)] = TValue{type, data};
}

TRegRead TMemoryRegistry::ReadValue(const std::string& keyPath, const std::string& valueName, uint32_t& type,
                                    std::string& data) {
  std::vector<std::string> names;
  if (!SplitKeyPath(keyPath, names)) return TRegRead::KeyMissing;
  std::string path;
  for (const auto& name : names) path += path.empty() ? name : "\\" + name;
  const auto key = keys_.find(path);
  // The root counts as present even before any key was added, so only its value can be missing.
  if (key == keys_.end()) return path.empty() ? TRegRead::ValueMissing : TRegRead::KeyMissing;
  const auto value = key->second.find(Fold(valueName));
  if (value == key->second.end()) return TRegRead::ValueMissing;
  type = value->second.Type;
  data = value->second.Data;
  return TRegRead::Found;
}

}  // namespace host
