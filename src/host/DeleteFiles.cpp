/*
 * Deletes a list of files on several threads that draw indices from one shared counter; each code
 * lands in its name's slot, so the first failure in list order is returned.
 */
#include "host/FileSystem.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>

namespace host {

uint32_t DeleteFiles(const std::vector<std::string>& names, std::vector<uint32_t>* codesOut) {
  std::vector<uint32_t> own;
  std::vector<uint32_t>& codes = codesOut ? *codesOut : own;
  codes.assign(names.size(), 0);
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t i = next++; i < names.size(); i = next++) codes[i] = DeleteFile(names[i]);
  };
  std::vector<std::thread> threads;
  try {
    // Counts from 1 because the calling thread works too: 3 names start at most 2 threads.
    for (size_t t = 1; t < std::min(ConcurrentDeletions, names.size()); ++t) threads.emplace_back(work);
  } catch (const std::system_error&) {
    // Fewer threads, or none: this one does what they do not.
  }
  work();
  for (std::thread& t : threads) t.join();
  for (const uint32_t code : codes)
    if (code != 0) return code;
  return 0;
}

}  // namespace host
