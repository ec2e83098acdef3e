// The Windows file services and their guard, on real files (under Wine on
// Linux, or on Windows itself).

#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "file_reading_support.h"
#include "platform/files.h"
#include "platform/win32_support.h"
#include "search_support.h"
#include "temp_folder.h"
#include "win32_literal_files.h"

namespace addrsieve {
namespace {

namespace fs = std::filesystem;
using testing_support::all_matches;
using testing_support::temp_folder;
using testing_support::write_literal;

void set_attributes(const fs::path& file, DWORD attributes) {
  ASSERT_TRUE(SetFileAttributesW(file.c_str(), attributes));
}

class file_search : public ::testing::Test {
 protected:
  void SetUp() override {
    folder.write("a.txt", "A");
    folder.write("b.eml", "B");
    folder.write("README", "R");
    set_attributes(folder.write("hidden.txt", "H"), FILE_ATTRIBUTE_HIDDEN);
    set_attributes(folder.write("system.txt", "S"), FILE_ATTRIBUTE_SYSTEM);
    set_attributes(folder.write("readonly.txt", "O"), FILE_ATTRIBUTE_READONLY);
    folder.write("sub\\inner.txt", "I");
    fs::create_directory(folder.path() / "folder.txt");
  }
  void TearDown() override {
    std::error_code ignored;
    fs::permissions(folder.path() / "readonly.txt", fs::perms::owner_write, fs::perm_options::add,
                    ignored);
  }

  temp_folder folder;
  std::unique_ptr<input_files> files = make_input_files();
};

TEST_F(file_search, plain_files_only_with_the_systems_matching) {
  using names = std::vector<std::string>;
  struct row {
    std::string pattern;  // relative to the folder
    names expected;
  };
  const names every_file = {"README", "a.txt", "b.eml", "readonly.txt"};
  const row rows[] = {
      {"*.txt", {"a.txt", "readonly.txt"}},
      {"*.*", every_file},
      {"", every_file},  // the folder with its backslash
      {"?.txt", {"a.txt"}},
      {"A.TXT", {"a.txt"}},  // the system's matching ignores case
      {"sub\\*.txt", {"inner.txt"}},
      {"sub/*.txt", {"inner.txt"}},
      {"sub\\", {"inner.txt"}},
      {"sub", {}},  // a folder, even named exactly
      {"folder.txt", {}},
      {"hidden.txt", {}},
      {"system.txt", {}},
      {"readonly.txt", {"readonly.txt"}},
      {"nothing*", {}},
      {"no-such-folder\\*", {}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.pattern);
    EXPECT_EQ(all_matches(*files, folder.prefix() + r.pattern), r.expected);
  }
}

TEST_F(file_search, an_exact_name_that_is_a_folder_is_told_and_names_are_looked_up) {
  struct row {
    std::string pattern;  // relative to the folder
    bool folder;          // an exact name that is a folder
    bool existing;        // names_existing
  };
  const row rows[] = {
      {"sub", true, true},
      {"folder.txt", true, true},
      {"sub\\", false, true},  // its files are searched
      {"a.txt", false, true},
      {"hidden.txt", false, true},
      {"no-such.txt", false, false},
      {"s*", false, false},  // a pattern, no name
      {"sub\\**", false, false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.pattern);
    (void)all_matches(*files, folder.prefix() + r.pattern);
    EXPECT_EQ(files->exact_name_is_folder(), r.folder);
    EXPECT_EQ(files->names_existing(folder.prefix() + r.pattern), r.existing);
  }
  EXPECT_FALSE(files->names_existing(""));
  EXPECT_EQ(files->path_separator(), '\\');
}

TEST_F(file_search, trees) {
  folder.write("sub\\deeper\\x.TXT", "X");
  set_attributes(folder.write("hidden\\h.txt", "H").parent_path(), FILE_ATTRIBUTE_HIDDEN);
  using names = std::vector<std::string>;
  struct row {
    std::string pattern;  // relative to the folder
    names expected;
  };
  const row rows[] = {
      // Hidden and system files, and hidden folders, are passed over.
      {"**", {"README", "a.txt", "b.eml", "readonly.txt", "sub\\deeper\\x.TXT",
              "sub\\inner.txt"}},
      {"**\\*.txt", {"a.txt", "readonly.txt", "sub\\deeper\\x.TXT", "sub\\inner.txt"}},
      {"sub\\**", {"deeper\\x.TXT", "inner.txt"}},
      {"sub/**/X.txt", {"deeper\\x.TXT"}},  // letters in any case, as Windows matches
      {"**\\deeper\\*", {"sub\\deeper\\x.TXT"}},
      {"no-such-folder\\**", {}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.pattern);
    EXPECT_EQ(all_matches(*files, folder.prefix() + r.pattern), r.expected);
    EXPECT_TRUE(files->search_status().ok);
    std::string path;
    io_status why;
    EXPECT_FALSE(files->unlisted_folder(path, why));
  }
}

TEST(tree_search_while_it_changes, a_folder_gone_before_it_is_entered_is_named) {
  // The base's listing finds three folders before any is entered; the walk
  // enters them in the order listed, and stops in the first with a file.
  temp_folder folder;
  folder.write("tree\\x\\a.txt", "A");
  folder.write("tree\\y\\b.txt", "B");
  fs::create_directory(folder.path() / "tree" / "empty");  // nothing in it: no word of it
  const auto files = make_input_files();
  const std::string first = files->first_match(folder.prefix() + "tree\\**");
  ASSERT_TRUE(first == "x\\a.txt" || first == "y\\b.txt") << first;
  const std::string other = first == "x\\a.txt" ? "y" : "x";
  fs::rename(folder.path() / "tree" / other, folder.path() / "elsewhere");
  EXPECT_EQ(files->next_match(), "");
  std::string path;
  io_status why;
  ASSERT_TRUE(files->unlisted_folder(path, why));
  EXPECT_EQ(path, folder.prefix() + "tree\\" + other + "\\");
  // The system's words for a name that leads nowhere.
  EXPECT_TRUE(why.reason == win32::error_reason(ERROR_PATH_NOT_FOUND) ||
              why.reason == win32::error_reason(ERROR_FILE_NOT_FOUND))
      << why.reason;
  EXPECT_FALSE(files->unlisted_folder(path, why));
  EXPECT_TRUE(files->search_status().ok);
}

TEST_F(file_search, a_drive_alone_searches_its_current_folder) {
  const auto before = fs::current_path();
  fs::current_path(folder.path());
  const std::string drive = folder.path().string().substr(0, 2);  // "C:"
  ASSERT_EQ(drive[1], ':');
  const auto names = all_matches(*files, drive);
  const auto bare = all_matches(*files, "*.eml");
  fs::current_path(before);
  EXPECT_EQ(names, (std::vector<std::string>{"README", "a.txt", "b.eml", "readonly.txt"}));
  EXPECT_EQ(bare, std::vector<std::string>{"b.eml"});
}

// Sets the current folder for the length of a scope.
class current_folder {
 public:
  explicit current_folder(const fs::path& folder) : before_(fs::current_path()) {
    fs::current_path(folder);
  }
  current_folder(const current_folder&) = delete;
  current_folder& operator=(const current_folder&) = delete;
  ~current_folder() { fs::current_path(before_); }

 private:
  fs::path before_;
};

TEST_F(file_search, a_long_pattern_is_searched_whole) {
  // A folder of 100 units, then stars up to unit 256, then a name no file
  // has: cut to 256 units it would match every file there.
  const std::string inner(100, 'd');
  folder.write(inner + "\\a.txt", "A");
  std::string pattern = folder.prefix() + inner + "\\";
  ASSERT_LT(pattern.size(), 200u);
  pattern.resize(256, '*');
  pattern += "no-such-name";
  EXPECT_FALSE(files->pattern_too_long(pattern));
  EXPECT_EQ(all_matches(*files, pattern), std::vector<std::string>{});
  EXPECT_EQ(all_matches(*files, folder.prefix() + inner + "\\*.txt"), std::vector<std::string>{"a.txt"});
}

TEST_F(file_search, a_pattern_longer_than_the_system_takes_is_told) {
  // Names of up to 255 units, and paths of up to 32,767 once made full.
  std::string deep_path;  // 163 folders of 200 units: 32,763 units
  for (int i = 0; i < 163; ++i) deep_path += std::string(200, 'd') + "\\";
  const std::string prefix = folder.prefix();
  struct row {
    std::string pattern;
    bool too_long;
  };
  const row rows[] = {
      {prefix + "*.eml", false},
      {prefix + std::string(255, 'n'), false},
      {prefix + std::string(256, 'n'), true},
      {prefix + std::string(300, '*') + ".eml", true},
      {prefix + std::string(300, 'd') + "\\*.eml", true},
      {prefix + "**\\" + std::string(256, 'n'), true},
      {"\\\\?\\" + prefix + std::string(255, '*'), false},
      {deep_path.substr(0, deep_path.size() - 201) + "*", false},  // relative: 32,562 units
      {prefix + deep_path + "*", true},
      {"", false},
  };
  const current_folder inside(folder.path());
  for (const row& r : rows) {
    SCOPED_TRACE(r.pattern.substr(0, 300));
    EXPECT_EQ(files->pattern_too_long(r.pattern), r.too_long);
  }
  // A relative path is measured made full, the current folder's path in
  // front of it: up to 32,767 units in all, its prefix included.
  const std::size_t room = 32767 - std::string("\\\\?\\" + prefix).size();
  std::string fits;
  while (fits.size() + 202 < room) fits += std::string(200, 'd') + "\\";
  fits.resize(room, '*');
  EXPECT_FALSE(files->pattern_too_long(fits));
  EXPECT_TRUE(files->pattern_too_long(fits + "*"));
}

TEST_F(file_search, the_literal_prefix_is_no_wildcard) {
  const std::string literal = "\\\\?\\" + folder.prefix();
  using names = std::vector<std::string>;
  struct row {
    std::string pattern;  // after the prefix and the folder
    names expected;
  };
  const row rows[] = {
      {"*.txt", {"a.txt", "readonly.txt"}},
      {"a.txt", {"a.txt"}},
      {"sub\\", {"inner.txt"}},
      {"**", {"README", "a.txt", "b.eml", "readonly.txt", "sub\\inner.txt"}},
      {"no-such.txt", {}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.pattern);
    const names found = all_matches(*files, literal + r.pattern);
    EXPECT_EQ(found, r.expected);
    // Each is opened by the path the run joins to it.
    for (const std::string& name : found) {
      SCOPED_TRACE(name);
      const std::string path = std::string(folder_part(literal + r.pattern)) + name;
      EXPECT_TRUE(files->open_input(path).ok);
      files->close_input();
    }
  }
  files->first_match(literal + "no-such.txt");
  EXPECT_FALSE(files->exact_name_status().ok);
  EXPECT_TRUE(files->names_existing(literal + "a.txt"));
}

TEST_F(file_search, ends_cleanly) {
  EXPECT_EQ(files->next_match(), "");  // no search yet
  EXPECT_EQ(files->first_match(""), "");
  EXPECT_EQ(files->first_match(folder.prefix() + "a.*"), "a.txt");
  EXPECT_EQ(files->next_match(), "");
  EXPECT_EQ(files->next_match(), "");  // and stays ended
  EXPECT_FALSE(files->first_match(folder.prefix() + "*").empty());
  EXPECT_EQ(files->first_match(folder.prefix() + "b.eml"), "b.eml");  // a new search replaces it
  EXPECT_EQ(files->next_match(), "");
}

TEST(folder_part, keeps_everything_up_to_the_last_backslash_slash_or_colon) {
  EXPECT_EQ(folder_part("*.txt"), "");
  EXPECT_EQ(folder_part("mail\\*.txt"), "mail\\");
  EXPECT_EQ(folder_part("mail/2024\\*.eml"), "mail/2024\\");
  EXPECT_EQ(folder_part("a\\b/c.txt"), "a\\b/");
  EXPECT_EQ(folder_part("C:x.txt"), "C:");
  EXPECT_EQ(folder_part("C:\\mail\\"), "C:\\mail\\");
}

class file_loading : public ::testing::Test {
 protected:
  temp_folder folder;
  std::unique_ptr<input_files> files = make_input_files();
};

TEST_F(file_loading, reads_on_from_where_the_last_read_ended) {
  std::string bytes(300000, 'x');
  bytes[0] = '\0';
  bytes[299999] = '\xff';
  ASSERT_TRUE(files->open_input(folder.write("data.bin", bytes).string()).ok);
  std::uint64_t length = 0;
  ASSERT_TRUE(files->input_length(length).ok);
  EXPECT_EQ(length, bytes.size());
  std::string buffer(bytes.size() + 10, '?');
  std::uint64_t first = 0, second = 0, third = 0;
  ASSERT_TRUE(files->read_input(buffer.data(), 1000, first).ok);
  // Ask for more than is left: the read stops where the file ends.
  ASSERT_TRUE(files->read_input(buffer.data() + first, buffer.size() - first, second).ok);
  ASSERT_TRUE(files->read_input(buffer.data(), 10, third).ok);
  EXPECT_EQ(first, 1000u);
  EXPECT_EQ(second, length - 1000);
  EXPECT_EQ(third, 0u);
  EXPECT_EQ(buffer.substr(0, bytes.size()), bytes);
  files->close_input();
  files->close_input();  // closing twice is harmless
}

TEST_F(file_loading, reads_at_offsets_leave_the_reading_in_order_alone) {
  std::string bytes(300000, 'x');
  for (std::size_t i = 0; i < bytes.size(); i += 7) bytes[i] = static_cast<char>(i / 7);
  ASSERT_TRUE(files->open_input(folder.write("data.bin", bytes).string()).ok);
  testing_support::check_reads_at_offsets(*files, bytes);
}

TEST_F(file_loading, empty_and_read_only_files) {
  const auto empty = folder.write("empty.txt", "").string();
  ASSERT_TRUE(files->open_input(empty).ok);
  std::uint64_t length = 1, got = 1;
  EXPECT_TRUE(files->input_length(length).ok);
  EXPECT_EQ(length, 0u);
  char none = 0;
  EXPECT_TRUE(files->read_input(&none, 0, got).ok);
  EXPECT_EQ(got, 0u);
  files->close_input();

  const auto locked = folder.write("readonly.txt", "r@example.com");
  set_attributes(locked, FILE_ATTRIBUTE_READONLY);
  EXPECT_TRUE(files->open_input(locked.string()).ok) << "read access alone is asked for";
  EXPECT_TRUE(files->input_length(length).ok);
  EXPECT_EQ(length, 13u);
  files->close_input();
  set_attributes(locked, FILE_ATTRIBUTE_NORMAL);
}

TEST_F(file_loading, refuses_what_it_cannot_open_and_creates_nothing) {
  const std::string missing = folder.prefix() + "missing.txt";
  // A path of 256 units whose first 255 name a file: were it cut, it would
  // open that other file.
  std::string cut_off = folder.prefix();
  cut_off.resize(255, 'n');
  folder.write(cut_off.substr(folder.prefix().size()), "not this one");
  const std::string long_name = cut_off + "n";
  folder.write("a?b.txt", "");  // not a name Windows can hold, but Wine's Linux folder can
  for (const std::string& path :
       {missing, folder.prefix() + "*.txt", folder.prefix() + "a?b.txt", std::string(),
        folder.path().string(), long_name, folder.prefix() + std::string(256, 'n'),
        "\\\\?\\" + folder.prefix() + "a?b.txt"}) {
    SCOPED_TRACE(path);
    const io_status status = files->open_input(path);
    EXPECT_FALSE(status.ok);
    // The system's explanation, on one line.
    EXPECT_FALSE(status.reason.empty());
    EXPECT_EQ(status.reason.find_first_of("\r\n"), std::string::npos) << status.reason;
    EXPECT_NE(status.reason.back(), '.') << status.reason;
  }
  EXPECT_FALSE(fs::exists(missing)) << "opening must never create a file";
  EXPECT_FALSE(fs::exists(folder.path() / "*.txt"));
}

// How another program may hold a file: the access it asked for and what it
// shares with later openers; whether the tool reads the file while it does
// (opened first), and whether it may open the file while the tool reads it
// (opened second).
struct other_opener {
  const char* who;
  DWORD access;
  DWORD share;
  bool both_open;
};
constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
const other_opener other_openers[] = {
    {"a second run", GENERIC_READ, share_all, true},
    {"an indexer", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, true},
    {"a virus scanner that lets no one write", GENERIC_READ, FILE_SHARE_READ, true},
    {"a mail client writing", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, true},
    {"a redirection of standard error", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, true},
    {"an appender", FILE_APPEND_DATA, share_all, true},
    {"a reader that shares nothing", GENERIC_READ, 0, false},
    {"a writer that lets no one read", GENERIC_WRITE, FILE_SHARE_WRITE | FILE_SHARE_DELETE, false},
};

HANDLE open_as(const fs::path& file, const other_opener& other) {
  return CreateFileW(file.c_str(), other.access, other.share, nullptr, OPEN_EXISTING,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

TEST_F(file_loading, one_file_at_a_time_and_others_open_it_meanwhile) {
  const auto a = folder.write("a", "1");
  const auto b = folder.write("b", "22").string();
  ASSERT_TRUE(files->open_input(a.string()).ok);
  EXPECT_FALSE(files->open_input(b).ok);
  std::uint64_t length = 0;
  ASSERT_TRUE(files->input_length(length).ok);
  EXPECT_EQ(length, 1u);  // still the first file
  // While the tool reads it, the file is shared with every opener that
  // shares reading with the tool.
  for (const other_opener& other : other_openers) {
    SCOPED_TRACE(other.who);
    const HANDLE handle = open_as(a, other);
    EXPECT_EQ(handle != INVALID_HANDLE_VALUE, other.both_open);
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
  files->close_input();
  EXPECT_TRUE(files->open_input(b).ok);
}

TEST_F(file_loading, a_file_held_by_another_opener_is_read_unless_it_shares_no_reading) {
  const auto path = folder.write("held.txt", "b@example.com");
  for (const other_opener& other : other_openers) {
    SCOPED_TRACE(other.who);
    const HANDLE holder = open_as(path, other);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    const io_status status = files->open_input(path.string());
    EXPECT_EQ(status.ok, other.both_open);
    if (status.ok) {
      std::string bytes(20, '?');
      std::uint64_t length = 0, got = 0;
      EXPECT_TRUE(files->input_length(length).ok);
      EXPECT_TRUE(files->read_input(bytes.data(), length, got).ok);
      EXPECT_EQ(bytes.substr(0, static_cast<std::size_t>(got)), "b@example.com");
    } else {
      EXPECT_EQ(status.reason, win32::error_reason(ERROR_SHARING_VIOLATION));
    }
    files->close_input();
    CloseHandle(holder);
  }
}

TEST_F(file_loading, a_file_that_changes_while_open_is_read_as_far_as_its_size_or_its_end) {
  // Read in steps, as the block reader reads: the size measured at the
  // open bounds the reads, and a file that shrank ends where it ends now.
  const std::string bytes = "0123456789abcdefghij";
  const auto path = folder.write("changes.txt", bytes);
  ASSERT_TRUE(files->open_input(path.string()).ok);
  std::uint64_t length = 0;
  ASSERT_TRUE(files->input_length(length).ok);
  ASSERT_EQ(length, bytes.size());
  std::string read(64, '?');
  std::uint64_t got = 0, total = 0;
  ASSERT_TRUE(files->read_input(read.data(), 5, got).ok);
  total += got;
  // Another program appends, then the tool reads on up to the size it
  // measured.
  const HANDLE writer = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE) << "a writer may open the file the tool reads";
  DWORD written = 0;
  LARGE_INTEGER at{};
  ASSERT_TRUE(SetFilePointerEx(writer, at, nullptr, FILE_END));
  ASSERT_TRUE(WriteFile(writer, "KLMNO", 5, &written, nullptr));
  ASSERT_TRUE(files->read_input(read.data() + total, 5, got).ok);
  total += got;
  EXPECT_EQ(read.substr(0, static_cast<std::size_t>(total)), bytes.substr(0, 10));
  std::uint64_t now = 0;
  ASSERT_TRUE(files->input_length(now).ok);
  EXPECT_EQ(now, bytes.size() + 5);
  // Then it cuts the file short of the size measured: the next read gives
  // what is left, the one after it nothing, neither of them a failure; a
  // read at an offset past the new end finds nothing there either.
  at.QuadPart = 13;
  ASSERT_TRUE(SetFilePointerEx(writer, at, nullptr, FILE_BEGIN));
  ASSERT_TRUE(SetEndOfFile(writer));
  CloseHandle(writer);
  ASSERT_TRUE(files->read_input(read.data() + total, length - total, got).ok);
  EXPECT_EQ(got, 3u);
  total += got;
  ASSERT_TRUE(files->read_input(read.data() + total, length - total, got).ok);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(read.substr(0, static_cast<std::size_t>(total)), bytes.substr(0, 13));
  char past[8];
  std::size_t fetched = 99;
  ASSERT_TRUE(files->read_at(11, past, sizeof past, fetched).ok);
  EXPECT_EQ(std::string(past, fetched), "bc");
  files->close_input();
}

TEST_F(file_loading, a_file_removed_while_open_is_read_on) {
  // As on Linux, removing or renaming the name leaves the open file whole.
  const std::string bytes = "kept@example.com";
  for (const bool rename : {false, true}) {
    SCOPED_TRACE(rename ? "renamed" : "removed");
    const auto path = folder.write("going.txt", bytes);
    ASSERT_TRUE(files->open_input(path.string()).ok);
    const auto elsewhere = folder.path() / "elsewhere.txt";
    ASSERT_TRUE(rename ? MoveFileW(path.c_str(), elsewhere.c_str())
                       : DeleteFileW(path.c_str()));
    std::string read(32, '?');
    std::uint64_t got = 0;
    ASSERT_TRUE(files->read_input(read.data(), read.size(), got).ok);
    EXPECT_EQ(read.substr(0, static_cast<std::size_t>(got)), bytes);
    files->close_input();
    std::error_code ignored;
    fs::remove(elsewhere, ignored);
  }
}

TEST_F(file_loading, no_read_waits_for_the_disk) {
  // Windows reads ahead of a file opened for reading in order by itself.
  EXPECT_FALSE(files->any_read_may_wait());
  ASSERT_TRUE(files->open_input(folder.write("data.bin", std::string(1 << 20, 'x')).string()).ok);
  EXPECT_FALSE(files->read_may_wait(std::uint64_t{1} << 20));
}

TEST_F(file_loading, sizes_past_4_gib_are_whole) {
  // A sparse file on Wine's Linux disk, a few bytes of it real.
  const auto path = folder.path() / "big.bin";
  const HANDLE maker = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(maker, INVALID_HANDLE_VALUE);
  LARGE_INTEGER end{};
  end.QuadPart = (std::int64_t{4} << 30) + 13;
  const bool sized = SetFilePointerEx(maker, end, nullptr, FILE_BEGIN) && SetEndOfFile(maker);
  CloseHandle(maker);
  ASSERT_TRUE(sized);
  ASSERT_TRUE(files->open_input(path.string()).ok);
  std::uint64_t length = 0;
  EXPECT_TRUE(files->input_length(length).ok);
  EXPECT_EQ(length, (std::uint64_t{4} << 30) + 13);
  char first[16];
  std::uint64_t got = 0;
  EXPECT_TRUE(files->read_input(first, sizeof first, got).ok);
  EXPECT_EQ(got, sizeof first);
  files->close_input();
}

TEST(long_paths, are_found_and_opened_in_every_spelling) {
  // Three folders of 100 units: the file's path is over 300 units long,
  // and still over 256 written relative to the temporary folder.
  temp_folder folder;
  const std::string deep =
      std::string(100, 'a') + "\\" + std::string(100, 'b') + "\\" + std::string(100, 'c') + "\\";
  ASSERT_TRUE(write_literal(folder.path() / deep / "f.txt", "f@example.com"));
  const current_folder inside(folder.path());
  const std::string drive = folder.prefix().substr(0, 2);  // "C:"
  ASSERT_EQ(drive[1], ':');
  std::string slashed = deep;
  std::replace(slashed.begin(), slashed.end(), '\\', '/');
  // The same folder, each way a user may write it.
  const std::string spellings[] = {
      folder.prefix() + deep,
      folder.prefix() + slashed,
      folder.prefix() + std::string(100, 'a') + "\\..\\" + deep,
      "\\\\?\\" + folder.prefix() + deep,
      deep,
      ".\\" + deep,
      drive + deep,  // the drive's own current folder
  };
  const auto files = make_input_files();
  for (const std::string& spelling : spellings) {
    SCOPED_TRACE(spelling);
    for (const char* pattern : {"*.txt", "f.txt", "*"}) {
      SCOPED_TRACE(pattern);
      EXPECT_EQ(all_matches(*files, spelling + pattern), std::vector<std::string>{"f.txt"});
    }
    ASSERT_TRUE(files->open_input(spelling + "f.txt").ok);
    std::uint64_t length = 0;
    EXPECT_TRUE(files->input_length(length).ok);
    EXPECT_EQ(length, 13u);
    files->close_input();
    EXPECT_TRUE(files->names_existing(spelling + "f.txt"));
  }
  // A tree below the folder or above it.
  for (const std::string& tree : {std::string("**"), "\\\\?\\" + folder.prefix() + "**",
                                  std::string(100, 'a') + "\\**\\*.txt"}) {
    SCOPED_TRACE(tree);
    const auto found = all_matches(*files, tree);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_TRUE(files->open_input(std::string(folder_part(tree)) + found.front()).ok);
    files->close_input();
    EXPECT_TRUE(files->search_status().ok);
  }
}

TEST(reserved_device_names, found_or_named_they_are_the_files_on_the_disk) {
  // Plain paths of these names lead to devices ("nul.eml" to NUL), which
  // read as empty; by their "\\?\" form they are the files.
  temp_folder folder;
  const std::vector<std::string> names = {"aux.txt", "com1.txt", "con", "lpt1.eml", "nul.eml",
                                          "prn.txt"};
  // Removed by their "\\?\" form, whatever the test comes to.
  const testing_support::literal_files_removed removed(folder.path(), names);
  for (const std::string& name : names) {
    ASSERT_TRUE(write_literal(folder.path() / name, name + "@example.com")) << name;
  }
  const auto files = make_input_files();
  EXPECT_EQ(all_matches(*files, folder.prefix() + "*"), names);
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    EXPECT_EQ(all_matches(*files, folder.prefix() + name), std::vector<std::string>{name});
    EXPECT_TRUE(files->exact_name_status().ok);
    EXPECT_TRUE(files->names_existing(folder.prefix() + name));
    if (!files->open_input(folder.prefix() + name).ok) {
      ADD_FAILURE() << "not opened";
      continue;
    }
    std::uint64_t length = 0;
    EXPECT_TRUE(files->input_length(length).ok);
    std::string bytes(64, '\0');
    std::uint64_t got = 0;
    EXPECT_TRUE(files->read_input(bytes.data(), bytes.size(), got).ok);
    files->close_input();
    EXPECT_EQ(length, name.size() + 12);
    EXPECT_EQ(bytes.substr(0, static_cast<std::size_t>(got)), name + "@example.com");
  }
}

TEST(name_to_bytes, says_when_a_character_was_lost) {
  if (GetACP() != 1252) GTEST_SKIP() << "written for code page 1252, not " << GetACP();
  struct row {
    std::wstring units;
    std::string bytes;
    bool lost;
  };
  const wchar_t lone_surrogate[] = {L'a', 0xD800, L'b'};
  const row rows[] = {
      {L"", "", false},
      {L"a.txt", "a.txt", false},
      {L"caf\u00e9 \u20ac.txt", "caf\xe9 \x80.txt", false},  // in the code page
      {L"\u0436.eml", "?.eml", true},
      {L"za\u0142.txt", "za?.txt", true},  // never "l"
      {L"a\uFF3Cb", "a?b", true},          // never a backslash
      {std::wstring(lone_surrogate, 3), "a?b", true},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.bytes);
    bool lost = !r.lost;
    EXPECT_EQ(win32::name_to_bytes(r.units, lost), r.bytes);
    EXPECT_EQ(lost, r.lost);
    EXPECT_EQ(win32::name_to_bytes(r.units), r.bytes);
  }
}

TEST(guarded_call, gives_the_error_value_and_restores_the_error_mode) {
  const UINT before = GetErrorMode();
  UINT during = 0;
  const auto result = win32::guarded([&] {
    during = GetErrorMode();
    SetLastError(ERROR_FILE_NOT_FOUND);
    return 42;
  });
  EXPECT_EQ(result.value, 42);
  EXPECT_EQ(result.error, static_cast<std::uint32_t>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(during, static_cast<UINT>(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX));
  EXPECT_EQ(GetErrorMode(), before);
  SetLastError(ERROR_ACCESS_DENIED);
  EXPECT_EQ(win32::guarded([] { return 0; }).error, 0u) << "the value is cleared before the call";
}

TEST(guarded_call, damaged_memory_ends_the_process_with_255) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const DWORD error : {DWORD{ERROR_ARENA_TRASHED}, DWORD{ERROR_INVALID_BLOCK},
                            DWORD{ERROR_BAD_ENVIRONMENT}}) {
    SCOPED_TRACE(error);
    EXPECT_EXIT(win32::guarded([error] {
                  SetLastError(error);
                  return 0;
                }),
                ::testing::ExitedWithCode(255), "");
  }
}

TEST(error_reason, one_line_without_a_full_stop) {
  for (const DWORD error :
       {DWORD{ERROR_FILE_NOT_FOUND}, DWORD{ERROR_ACCESS_DENIED}, DWORD{ERROR_SHARING_VIOLATION},
        DWORD{ERROR_INVALID_NAME}, DWORD{ERROR_DISK_FULL}, DWORD{0xdead}}) {
    SCOPED_TRACE(error);
    const std::string reason = win32::error_reason(error);
    ASSERT_FALSE(reason.empty());
    EXPECT_EQ(reason.find_first_of("\r\n"), std::string::npos) << reason;
    EXPECT_NE(reason.back(), '.') << reason;
    EXPECT_NE(reason.back(), ' ') << reason;
  }
}

}  // namespace
}  // namespace addrsieve
