#pragma once
// A scoped temporary folder for tests that need real files.

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>

namespace addrsieve::testing_support {

class temp_folder {
 public:
  temp_folder() {
    // A fresh name that nobody else holds: create_directory says false when
    // it is taken. Written with the standard library alone, so that the
    // Windows tests share it.
    std::random_device seed;
    std::mt19937_64 random(seed());
    do {
      path_ = std::filesystem::temp_directory_path() / ("addrsieve-" + std::to_string(random()));
    } while (!std::filesystem::create_directory(path_));
  }
  temp_folder(const temp_folder&) = delete;
  temp_folder& operator=(const temp_folder&) = delete;
  ~temp_folder() {
    std::error_code ignored;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
  }

  const std::filesystem::path& path() const { return path_; }
  // The folder's path with a trailing separator (a backslash on Windows),
  // ready to have a name appended.
  std::string prefix() const {
    return path_.string() + static_cast<char>(std::filesystem::path::preferred_separator);
  }

  // Writes bytes to name (a path relative to the folder), making folders.
  std::filesystem::path write(std::string_view name, std::string_view bytes) const {
    const auto file = path_ / name;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return file;
  }

 private:
  std::filesystem::path path_;
};

// Reads a whole file as bytes.
inline std::string read_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace addrsieve::testing_support
