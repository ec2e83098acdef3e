#pragma once
// Files made and removed by their "\\?\" paths, which the system takes as
// written: names it would take for a device ("nul.eml") and paths longer
// than the ordinary limit, for the Windows tests.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace addrsieve::testing_support {

// path (full) in "\\?\" form.
inline std::wstring literal(const std::filesystem::path& path) {
  return L"\\\\?\\" + path.wstring();
}

// Makes the folder and those above it; true when it is there afterwards.
inline bool make_literal_folders(const std::filesystem::path& folder) {
  if (GetFileAttributesW(literal(folder).c_str()) != INVALID_FILE_ATTRIBUTES) return true;
  if (folder.has_parent_path() && folder.parent_path() != folder) {
    make_literal_folders(folder.parent_path());
  }
  return CreateDirectoryW(literal(folder).c_str(), nullptr) != 0;
}

// Writes bytes to the file at path, making its folders; true on success.
inline bool write_literal(const std::filesystem::path& path, std::string_view bytes) {
  if (!make_literal_folders(path.parent_path())) return false;
  const HANDLE file = CreateFileW(literal(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool done = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                              nullptr) != 0 &&
                    written == bytes.size();
  CloseHandle(file);
  return done;
}

// Removes the named files of a folder by their "\\?\" paths when it goes:
// a plain path to such a name may not reach the file (and a device may
// keep the removal waiting).
class literal_files_removed {
 public:
  literal_files_removed(std::filesystem::path folder, std::vector<std::string> names)
      : folder_(std::move(folder)), names_(std::move(names)) {}
  literal_files_removed(const literal_files_removed&) = delete;
  literal_files_removed& operator=(const literal_files_removed&) = delete;
  ~literal_files_removed() {
    for (const std::string& name : names_) DeleteFileW(literal(folder_ / name).c_str());
  }

 private:
  std::filesystem::path folder_;
  std::vector<std::string> names_;
};

}  // namespace addrsieve::testing_support
