// Directory search and file loading on Windows: FindFirstFileW and
// CreateFileW, every call guarded (no error dialogs, a fresh last-error).
//
// Paths reach the system in their "\\?\" form, made full first, so that
// they may be as long as the system allows and a name is taken as it is
// written: "nul.eml" is the file on the disk, not the NUL device. Only a
// pattern with wildcards of ordinary length is handed over as written, for
// the system's own matching ("*.*", "*." and the like).

#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "platform/files.h"
#include "platform/tree_walk.h"
#include "platform/wildcard.h"
#include "platform/win32_support.h"

namespace addrsieve {

std::string_view folder_part(std::string_view pattern) noexcept {
  if (const tree_pattern tree = split_tree(pattern, "\\/:"); tree.is_tree) return tree.base;
  const auto separator = pattern.find_last_of("\\/:");
  return separator == std::string_view::npos ? std::string_view{}
                                             : pattern.substr(0, separator + 1);
}

namespace {

using win32::guarded;

// The longest path the system takes (in "\\?\" form), and the longest
// name in it, in UTF-16 units.
constexpr std::size_t max_path_units = 32767;
constexpr std::size_t max_name_units = 255;
// A path that holds this prefix is taken by the system as written.
constexpr std::wstring_view literal_prefix = L"\\\\?\\";
constexpr std::string_view literal_prefix_bytes = "\\\\?\\";
// One ReadFile asks for at most this much, well inside its 32-bit count.
constexpr std::uint64_t max_read_step = std::uint64_t{1} << 30;
// An input file is shared with every other opener, as a file on Linux is:
// one that an indexer, a virus scanner or a second run holds open is read,
// a mail client may append to a mailbox while it is read, and the file
// that receives standard error may be among those read. One that changes
// meanwhile is read as far as its size when measured, or as far as it goes
// when it shrank (read_input, read_at).
constexpr DWORD shared_with_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

io_status system_failure(DWORD error) { return io_status::failure(win32::error_reason(error)); }

// What a search may fail with when there is simply nothing to match: no
// such name or folder, a folder part that names a file, a name Windows
// cannot take. Anything else (access denied, a device error) means a
// folder that is there could not be listed.
bool nothing_to_match(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
         error == ERROR_NO_MORE_FILES || error == ERROR_INVALID_NAME ||
         error == ERROR_DIRECTORY || error == ERROR_BAD_PATHNAME;
}

bool has_literal_prefix(std::wstring_view path) {
  return path.substr(0, literal_prefix.size()) == literal_prefix;
}

// What a path says after its "\\?\" prefix, if it has one: the "?" there
// is no wildcard.
std::string_view after_literal_prefix(std::string_view path) {
  return path.substr(0, literal_prefix_bytes.size()) == literal_prefix_bytes
             ? path.substr(literal_prefix_bytes.size())
             : path;
}

// A folder (empty for the current one, else ending in a separator or a
// drive's colon) in the form the system takes as written, ending in a
// backslash: one in "\\?\" form stays as it is; any other is made full by
// the system's own rules (".", "..", "/", a drive's own current folder, a
// share's "\\server\share") and given the prefix ("\\?\UNC\" for a share);
// a device path ("\\.\") stays one. Empty when the system cannot make it
// full, the reason in error.
std::wstring literal_folder(std::wstring_view folder, DWORD& error) {
  std::wstring full;
  if (has_literal_prefix(folder)) {
    full = folder;
  } else {
    const std::wstring asked = folder.empty() ? std::wstring(L".") : std::wstring(folder);
    full.resize(MAX_PATH);
    for (;;) {
      const auto made = guarded([&] {
        return GetFullPathNameW(asked.c_str(), static_cast<DWORD>(full.size()), full.data(),
                                nullptr);
      });
      if (made.value == 0) {
        error = made.error != 0 ? made.error : ERROR_INVALID_NAME;
        return {};
      }
      const bool fitted = made.value < full.size();
      full.resize(made.value);  // when it did not fit: the room it needs
      if (fitted) break;
    }
    const std::wstring_view share = L"\\\\", device = L"\\\\.\\";
    if (full.compare(0, device.size(), device) == 0 || has_literal_prefix(full)) {
      // Kept as the device path it is ("//?/" made full is one too).
    } else if (full.compare(0, share.size(), share) == 0) {
      full.replace(0, share.size(), L"\\\\?\\UNC\\");
    } else {
      full.insert(0, literal_prefix);
    }
  }
  if (full.empty() || full.back() != L'\\') full += L'\\';
  return full;
}

// A path in bytes as the system takes it as written: the folder up to its
// last separator (backslash, slash or a drive's colon) as literal_folder
// gives it, the rest as it is. Empty when it cannot be had, or when it is
// longer than the system takes, the reason in error.
std::wstring literal_path(std::string_view path, DWORD& error) {
  const auto separator = path.find_last_of("\\/:");
  const std::size_t name_at = separator == std::string_view::npos ? 0 : separator + 1;
  std::wstring whole = literal_folder(win32::to_wide(path.substr(0, name_at)), error);
  if (whole.empty()) return {};
  whole += win32::to_wide(path.substr(name_at));
  if (whole.size() > max_path_units) {
    error = ERROR_FILENAME_EXCED_RANGE;
    return {};
  }
  return whole;
}

// Plain files only: no folders, hidden or system files, "." or "..".
bool accepted(const WIN32_FIND_DATAW& entry) {
  constexpr DWORD passed_over =
      FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_DIRECTORY;
  if ((entry.dwFileAttributes & passed_over) != 0) return false;
  const std::wstring_view name(entry.cFileName);
  return name != L"." && name != L"..";
}

// The volume and file index of a handle's file, which name it whatever
// path led to it; false when they cannot be had.
bool file_identity(HANDLE handle, BY_HANDLE_FILE_INFORMATION& info) {
  return guarded([&] { return GetFileInformationByHandle(handle, &info); }).value != 0;
}

bool same_file(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
  return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow;
}

class win32_input_files final : public input_files {
 public:
  win32_input_files() {
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    output_is_file_ = guarded([&] { return GetFileType(out); }).value == FILE_TYPE_DISK &&
                      file_identity(out, output_info_);
  }
  win32_input_files(const win32_input_files&) = delete;
  win32_input_files& operator=(const win32_input_files&) = delete;
  ~win32_input_files() override {
    end_search();
    close_input();
  }

  std::string first_match(std::string_view pattern) override;
  std::string next_match() override;
  io_status search_status() override { return search_status_; }
  io_status exact_name_status() override { return exact_name_status_; }
  bool exact_name_is_folder() override { return exact_name_is_folder_; }
  char path_separator() const noexcept override { return '\\'; }
  bool names_existing(std::string_view path) override;
  bool pattern_too_long(std::string_view pattern) override;
  bool unlisted_folder(std::string& path, io_status& why) override;
  io_status open_input(std::string_view path) override;
  io_status open_standard_input() override;
  io_status input_length(std::uint64_t& length) override;
  io_status read_input(char* into, std::uint64_t count, std::uint64_t& got) override;
  // Every read goes through the system's cache, which reads ahead of a file
  // opened for sequential reading by itself.
  bool any_read_may_wait() const noexcept override { return false; }
  io_status read_at(std::uint64_t offset, char* into, std::size_t count,
                    std::size_t& got) override;
  bool input_is_standard_output() override { return file_ != INVALID_HANDLE_VALUE && is_output_; }
  void close_input() override;

 private:
  void end_search();
  // The path of a file to open, as the system takes it as written; empty
  // when it cannot be had, the reason in error.
  std::wstring input_path(std::string_view path, DWORD& error) const;
  std::string next_in_tree();
  // Starts listing the tree's folder at below (empty or ending in a
  // backslash); false when it cannot be listed, the reason noted.
  bool start_listing(const std::wstring& below);
  // Opens the next folder of the tree to be listed; false when none is left.
  bool enter_next_folder();

  HANDLE search_ = INVALID_HANDLE_VALUE;  // the running search, if any
  // The folder part of the last search's pattern (folder_part), to which
  // the names found are joined, and the same folder as the system takes it
  // as written (literal_folder).
  std::string search_folder_;
  std::wstring search_folder_literal_;
  io_status search_status_;               // why the last search could not list its folder
  io_status exact_name_status_;           // why the last exact name leads to nothing
  bool exact_name_is_folder_ = false;     // the last exact name is a folder
  // A tree search: its base, the files it takes (its pattern after the
  // "**"), and the way through its folders, whose paths are kept in UTF-16
  // so that a name the code page lacks is still entered as itself (its
  // files are then named with "?" and not opened). The first entry of the
  // folder being listed waits when first_entry_waits_.
  bool tree_ = false;
  std::wstring tree_base_;
  tree_matcher tree_files_;
  tree_walk<std::wstring> tree_walk_;
  WIN32_FIND_DATAW first_entry_{};
  bool first_entry_waits_ = false;
  HANDLE file_ = INVALID_HANDLE_VALUE;    // the open input file, if any
  bool disk_file_ = false;                // the open file is on a disk (not a device or pipe)
  bool standard_input_ = false;           // the open input is standard input (not to be closed)
  bool is_output_ = false;                // the open file is standard output's (not readable)
  // Standard output, when it is a file on a disk: its identity.
  bool output_is_file_ = false;
  BY_HANDLE_FILE_INFORMATION output_info_{};
};

void win32_input_files::end_search() {
  if (search_ == INVALID_HANDLE_VALUE) return;
  guarded([this] { return FindClose(search_); });
  search_ = INVALID_HANDLE_VALUE;
}

std::string win32_input_files::first_match(std::string_view pattern) {
  const std::wstring wide = win32::to_wide(pattern);
  if (wide.empty()) return next_match();
  end_search();
  search_status_ = io_status::success();
  exact_name_status_ = io_status::success();
  exact_name_is_folder_ = false;
  tree_walk_.clear();
  tree_ = false;
  search_folder_ = folder_part(pattern);
  DWORD error = 0;
  search_folder_literal_ = literal_folder(win32::to_wide(search_folder_), error);
  if (search_folder_literal_.empty()) {
    // A folder the system cannot even make full: none that is there.
    if (!nothing_to_match(error)) search_status_ = system_failure(error);
    return {};
  }
  if (const tree_pattern tree = split_tree(pattern, "\\/:"); tree.is_tree) {
    tree_ = true;
    tree_base_ = win32::to_wide(tree.base);
    tree_files_ = tree_matcher(tree.rest, "\\/", true);
    if (!start_listing(L"")) return {};
    tree_walk_.start();
    return next_in_tree();
  }
  const std::wstring name = win32::to_wide(pattern.substr(search_folder_.size()));
  // One exact name, not a folder's files: it is looked for as written.
  const bool exact_name = !has_wildcards(after_literal_prefix(pattern)) && !name.empty();
  std::wstring search_for = search_folder_literal_ + (name.empty() ? L"*" : name);
  if (!exact_name && search_for.size() < MAX_PATH) {
    // Wildcards in a path of ordinary length: handed over as written, for
    // the system's own matching, whose rules for a final "." are those of
    // this form. A folder with a backslash at its end, or a drive, stands
    // for its files.
    search_for = wide;
    if (search_for.back() == L'\\' || search_for.back() == L':') search_for += L"*.*";
  }
  WIN32_FIND_DATAW entry{};
  const auto found = guarded([&] { return FindFirstFileW(search_for.c_str(), &entry); });
  if (found.value == INVALID_HANDLE_VALUE) {
    if (!nothing_to_match(found.error)) {
      search_status_ = system_failure(found.error);
    } else if (exact_name && found.error != ERROR_NO_MORE_FILES) {
      // One exact name, and nothing there.
      exact_name_status_ = system_failure(found.error);
    }
    return {};
  }
  search_ = found.value;
  exact_name_is_folder_ = exact_name && (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  return accepted(entry) ? win32::name_to_bytes(entry.cFileName) : next_match();
}

bool win32_input_files::names_existing(std::string_view path) {
  if (path.empty()) return false;
  DWORD error = 0;
  const std::wstring wide = literal_path(path, error);
  if (wide.empty()) return false;
  return guarded([&] { return GetFileAttributesW(wide.c_str()); }).value !=
         INVALID_FILE_ATTRIBUTES;
}

bool win32_input_files::pattern_too_long(std::string_view pattern) {
  const std::wstring wide = win32::to_wide(pattern);
  std::size_t name_units = 0;
  for (const wchar_t unit : wide) {
    name_units = unit == L'\\' || unit == L'/' || unit == L':' ? 0 : name_units + 1;
    if (name_units > max_name_units) return true;
  }
  const std::string_view folder = folder_part(pattern);
  DWORD error = 0;
  const std::wstring full = literal_folder(win32::to_wide(folder), error);
  if (full.empty()) return error == ERROR_FILENAME_EXCED_RANGE;
  return full.size() + win32::to_wide(pattern.substr(folder.size())).size() > max_path_units;
}

std::wstring win32_input_files::input_path(std::string_view path, DWORD& error) const {
  // A file of a tree search: the tree's folder as made full for the search,
  // then the way down as the listings gave it, so that a folder is opened
  // under the name it was entered by.
  if (tree_ && path.substr(0, search_folder_.size()) == search_folder_) {
    const std::string_view below = path.substr(search_folder_.size());
    if (!below.empty() && below.front() != '\\' &&
        below.find_first_of("/:") == std::string_view::npos) {
      std::wstring whole = search_folder_literal_ + win32::to_wide(below);
      if (whole.size() <= max_path_units) return whole;
      error = ERROR_FILENAME_EXCED_RANGE;
      return {};
    }
  }
  return literal_path(path, error);
}

bool win32_input_files::start_listing(const std::wstring& below) {
  const std::wstring folder = search_folder_literal_ + below;
  const std::wstring pattern = folder + L"*";
  if (pattern.size() > max_path_units) {
    tree_walk_.note_unlisted(win32::name_to_bytes(tree_base_ + below),
                             system_failure(ERROR_FILENAME_EXCED_RANGE));
    return false;
  }
  const auto found = guarded([&] { return FindFirstFileW(pattern.c_str(), &first_entry_); });
  if (found.value == INVALID_HANDLE_VALUE) {
    if (below.empty()) {
      // The pattern's folder: when it is not there, nothing matches.
      if (!nothing_to_match(found.error)) search_status_ = system_failure(found.error);
      return false;
    }
    // A folder that its parent's listing found: one with nothing in it
    // (not even "." and "..") passes; one gone since, or no folder now, is
    // named like one that cannot be listed.
    DWORD error = found.error;
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_NO_MORE_FILES) {
      const auto looked_at = guarded([&] { return GetFileAttributesW(folder.c_str()); });
      if (looked_at.value == INVALID_FILE_ATTRIBUTES) {
        error = looked_at.error != 0 ? looked_at.error : ERROR_PATH_NOT_FOUND;
      } else if ((looked_at.value & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        error = ERROR_DIRECTORY;
      } else {
        return false;
      }
    }
    tree_walk_.note_unlisted(win32::name_to_bytes(tree_base_ + below), system_failure(error));
    return false;
  }
  search_ = found.value;
  first_entry_waits_ = true;
  return true;
}

bool win32_input_files::enter_next_folder() {
  return tree_walk_.enter_next(L'\\', [this](const std::wstring& below, no_folder_data&) {
    return start_listing(below);
  });
}

std::string win32_input_files::next_in_tree() {
  while (search_ != INVALID_HANDLE_VALUE || enter_next_folder()) {
    WIN32_FIND_DATAW entry{};
    if (first_entry_waits_) {
      entry = first_entry_;
      first_entry_waits_ = false;
    } else {
      const auto found = guarded([&] { return FindNextFileW(search_, &entry); });
      if (!found.value) {
        if (found.error != ERROR_NO_MORE_FILES) {
          if (tree_walk_.at_base()) {
            search_status_ = system_failure(found.error);
          } else {
            tree_walk_.note_unlisted(win32::name_to_bytes(tree_base_ + tree_walk_.below()),
                                     system_failure(found.error));
          }
        }
        end_search();
        continue;
      }
    }
    const std::wstring_view name(entry.cFileName);
    constexpr DWORD hidden = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
    if (name == L"." || name == L".." || (entry.dwFileAttributes & hidden) != 0) continue;
    if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      // A junction or a link to a folder is not entered: it could lead back up.
      if ((entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        tree_walk_.add_folder(std::wstring(name));
      }
      continue;
    }
    std::string below = win32::name_to_bytes(tree_walk_.below() + std::wstring(name));
    if (tree_files_.matches(below)) return below;
  }
  return {};
}

bool win32_input_files::unlisted_folder(std::string& path, io_status& why) {
  return tree_walk_.take_unlisted(path, why);
}

std::string win32_input_files::next_match() {
  if (tree_) return next_in_tree();
  while (search_ != INVALID_HANDLE_VALUE) {
    WIN32_FIND_DATAW entry{};
    const auto found = guarded([&] { return FindNextFileW(search_, &entry); });
    if (!found.value) {
      // No more entries, or the search failed: either way it ends.
      if (found.error != ERROR_NO_MORE_FILES) search_status_ = system_failure(found.error);
      end_search();
      break;
    }
    if (accepted(entry)) return win32::name_to_bytes(entry.cFileName);
  }
  return {};
}

io_status win32_input_files::open_input(std::string_view path) {
  if (file_ != INVALID_HANDLE_VALUE) return io_status::failure("another input file is still open");
  // A "?" may also stand for a character the code page lacks: that name
  // cannot be opened as written, and must not be taken for a pattern.
  const std::wstring written = win32::to_wide(after_literal_prefix(path));
  if (written.empty() ||
      written.find_first_of(std::wstring_view(L"*?\0", 3)) != std::wstring::npos) {
    return system_failure(ERROR_INVALID_NAME);
  }
  DWORD error = 0;
  const std::wstring wide = input_path(path, error);
  if (wide.empty()) return system_failure(error);
  // Standard output's own file, should it be this one, is not to be read
  // (it would feed the list back into itself), and the redirection that
  // holds it open for writing may let no one else read it. It is
  // recognised first, through a handle that asks for no access.
  if (output_is_file_) {
    const auto looked_at = guarded([&] {
      return CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    });
    if (looked_at.value != INVALID_HANDLE_VALUE) {
      BY_HANDLE_FILE_INFORMATION input{};
      if (file_identity(looked_at.value, input) && same_file(input, output_info_)) {
        file_ = looked_at.value;
        is_output_ = true;
        return io_status::success();
      }
      guarded([&] { return CloseHandle(looked_at.value); });
    }
  }
  // Read access only and an existing file only: the tool never creates or
  // changes a file. Shared with every other opener (shared_with_all).
  // Read from start to end, it is worth the system's reading ahead of us
  // from the disk, further than it would for a file read here and there.
  const auto opened = guarded([&] {
    return CreateFileW(wide.c_str(), GENERIC_READ, shared_with_all, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  });
  if (opened.value == INVALID_HANDLE_VALUE) return system_failure(opened.error);
  file_ = opened.value;
  disk_file_ = guarded([this] { return GetFileType(file_); }).value == FILE_TYPE_DISK;
  guarded([this] { return SetFilePointer(file_, 0, nullptr, FILE_BEGIN); });
  return io_status::success();
}

io_status win32_input_files::input_length(std::uint64_t& length) {
  length = 0;
  if (file_ == INVALID_HANDLE_VALUE) return system_failure(ERROR_INVALID_HANDLE);
  if (!disk_file_) return io_status::success();  // a device or pipe has no size
  DWORD high = 0;
  const auto low = guarded([&] { return GetFileSize(file_, &high); });
  if (low.error != 0) return system_failure(low.error);
  length = std::uint64_t{high} << 32 | low.value;
  return io_status::success();
}

io_status win32_input_files::read_input(char* into, std::uint64_t count, std::uint64_t& got) {
  got = 0;
  if (file_ == INVALID_HANDLE_VALUE) return system_failure(ERROR_INVALID_HANDLE);
  // A device or pipe could keep a read waiting for ever (the console's input
  // would wait for the user): it is measured as empty and read as empty,
  // unless it is standard input, which someone is writing into.
  if (!disk_file_ && !standard_input_) return io_status::success();
  while (got < count) {
    const auto step = static_cast<DWORD>(std::min(count - got, max_read_step));
    // got < count and the caller holds count bytes at into: got fits.
    char* const place = into + static_cast<std::size_t>(got);
    DWORD arrived = 0;
    const auto read = guarded([&] { return ReadFile(file_, place, step, &arrived, nullptr); });
    // A pipe whose writer is gone has ended.
    if (!read.value && read.error == ERROR_BROKEN_PIPE && standard_input_) break;
    if (!read.value || read.error != 0) {
      return system_failure(read.error != 0 ? read.error : ERROR_READ_FAULT);
    }
    if (arrived == 0) break;  // the file ended early: it shrank since it was measured
    got += arrived;
  }
  return io_status::success();
}

io_status win32_input_files::read_at(std::uint64_t offset, char* into, std::size_t count,
                                     std::size_t& got) {
  got = 0;
  if (file_ == INVALID_HANDLE_VALUE) return system_failure(ERROR_INVALID_HANDLE);
  if (!disk_file_) return io_status::success();  // read as empty, as read_input does
  // A read at an offset through a handle opened for plain reads moves its
  // file pointer, which read_input goes on from: note it, and put it back.
  LONG here_high = 0;
  const auto here = guarded([&] { return SetFilePointer(file_, 0, &here_high, FILE_CURRENT); });
  if (here.error != 0) return system_failure(here.error);
  io_status status;
  while (got < count) {
    const auto step = static_cast<DWORD>(std::min<std::uint64_t>(count - got, max_read_step));
    const std::uint64_t where = offset + got;
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(where);
    at.OffsetHigh = static_cast<DWORD>(where >> 32);
    DWORD arrived = 0;
    const auto read = guarded([&] { return ReadFile(file_, into + got, step, &arrived, &at); });
    if (!read.value && read.error == ERROR_HANDLE_EOF) break;  // the file ends before count
    if (!read.value || read.error != 0) {
      status = system_failure(read.error != 0 ? read.error : ERROR_READ_FAULT);
      break;
    }
    if (arrived == 0) break;
    got += arrived;
  }
  const auto back = guarded([&] {
    LONG high = here_high;
    return SetFilePointer(file_, static_cast<LONG>(here.value), &high, FILE_BEGIN);
  });
  if (back.error != 0 && status.ok) status = system_failure(back.error);
  return status;
}

io_status win32_input_files::open_standard_input() {
  if (file_ != INVALID_HANDLE_VALUE) return io_status::failure("another input file is still open");
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  // Started without one, or with one that is no file, pipe or console, or
  // with a folder (Wine hands a program started with its descriptor 0
  // closed the current folder there): it is not read as empty.
  const DWORD type = input == nullptr || input == INVALID_HANDLE_VALUE
                         ? FILE_TYPE_UNKNOWN
                         : guarded([&] { return GetFileType(input); }).value;
  FILE_STANDARD_INFO standard{};
  if (type == FILE_TYPE_UNKNOWN ||
      (type == FILE_TYPE_DISK && guarded([&] {
                                   return GetFileInformationByHandleEx(
                                       input, FileStandardInfo, &standard, sizeof standard);
                                 }).value != 0 &&
       standard.Directory)) {
    return io_status::failure("it is closed");
  }
  DWORD mode = 0;
  if (GetConsoleMode(input, &mode)) return io_status::failure("it is a terminal");
  file_ = input;
  standard_input_ = true;
  disk_file_ = guarded([this] { return GetFileType(file_); }).value == FILE_TYPE_DISK;
  return io_status::success();
}

void win32_input_files::close_input() {
  if (file_ == INVALID_HANDLE_VALUE) return;
  // Closed for us whatever it says; standard input stays open.
  if (!standard_input_) guarded([this] { return CloseHandle(file_); });
  file_ = INVALID_HANDLE_VALUE;
  standard_input_ = false;
  disk_file_ = false;
  is_output_ = false;
}

}  // namespace

std::unique_ptr<input_files> make_input_files() { return std::make_unique<win32_input_files>(); }

}  // namespace addrsieve
