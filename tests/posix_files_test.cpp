#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "file_reading_support.h"
#include "platform/files.h"
#include "search_support.h"
#include "page_cache.h"
#include "temp_folder.h"

namespace addrsieve {
namespace {

namespace fs = std::filesystem;
using testing_support::all_matches;
using testing_support::temp_folder;

class file_search : public ::testing::Test {
 protected:
  void SetUp() override {
    folder.write("a.txt", "A");
    folder.write("b.eml", "B");
    folder.write("README", "R");
    folder.write(".hidden.txt", "H");
    folder.write("sub/inner.txt", "I");
    folder.write("sub/deeper/x.txt", "X");
    ASSERT_EQ(mkfifo((folder.prefix() + "pipe.txt").c_str(), 0600), 0);
    fs::create_symlink(folder.path() / "a.txt", folder.path() / "link_to_file.txt");
    fs::create_symlink(folder.path() / "sub", folder.path() / "link_to_folder.txt");
    fs::create_symlink(folder.path() / "missing", folder.path() / "dangling.txt");
  }

  temp_folder folder;
  std::unique_ptr<input_files> files = make_input_files();
};

TEST_F(file_search, accepts_plain_files_and_links_to_them_only) {
  using names = std::vector<std::string>;
  struct row {
    std::string pattern;  // relative to the folder
    names expected;
  };
  const row rows[] = {
      {"*.txt", {"a.txt", "link_to_file.txt"}},
      {"*.*", {"README", "a.txt", "b.eml", "link_to_file.txt"}},
      {"", {"README", "a.txt", "b.eml", "link_to_file.txt"}},  // trailing "/"
      {"?.???", {"a.txt", "b.eml"}},
      {"sub/*.txt", {"inner.txt"}},
      {"sub/", {"inner.txt"}},
      {"a.txt", {"a.txt"}},
      {"A.TXT", {}},                     // case-sensitive
      {".hidden.txt", {".hidden.txt"}},  // named exactly, a hidden name is read
      {".*", {}},
      {"sub", {}},  // a folder, even named exactly
      {"pipe.txt", {}},
      {"link_to_folder.txt", {}},
      {"dangling.txt", {}},
      {"nothing*", {}},
      {"no-such-folder/*", {}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.pattern);
    EXPECT_EQ(all_matches(*files, folder.prefix() + r.pattern), r.expected);
  }
}

TEST_F(file_search, an_exact_name_that_leads_nowhere_says_why) {
  struct row {
    std::string pattern;  // relative to the folder
    std::string reason;   // empty: not missing
  };
  const row rows[] = {
      {"a.txt", ""},
      {"sub", ""},  // there, though no file: passed over silently
      {"pipe.txt", ""},
      {"nothing*", ""},  // a wildcard that matches nothing is no missing name
      {"no-such-folder/*", ""},
      {"no-such.txt", "No such file or directory"},
      {"dangling.txt", "No such file or directory"},
      {"no-such-folder/a.txt", "No such file or directory"},
      {"a.txt/b.txt", "Not a directory"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.pattern);
    (void)all_matches(*files, folder.prefix() + r.pattern);
    const io_status status = files->exact_name_status();
    EXPECT_EQ(status.ok, r.reason.empty());
    EXPECT_EQ(status.reason, r.reason);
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
      {"link_to_folder.txt", true, true},  // what the link leads to
      {"sub/deeper", true, true},
      {"sub/", false, true},  // its files are searched
      {"a.txt", false, true},
      {"pipe.txt", false, true},
      {"dangling.txt", false, true},  // the link itself is there
      {"no-such.txt", false, false},
      {"s*", false, false},  // a pattern, no name
      {"sub/**", false, false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.pattern);
    (void)all_matches(*files, folder.prefix() + r.pattern);
    EXPECT_EQ(files->exact_name_is_folder(), r.folder);
    EXPECT_EQ(files->names_existing(folder.prefix() + r.pattern), r.existing);
  }
  EXPECT_FALSE(files->names_existing(""));
  EXPECT_FALSE(files->names_existing(folder.prefix() + std::string("a.txt\0x", 7)));
  EXPECT_EQ(files->path_separator(), '/');
}

TEST_F(file_search, trees) {
  folder.write(".git/c.txt", "C");
  fs::create_directory_symlink("..", folder.path() / "sub" / "loop");
  using names = std::vector<std::string>;
  struct row {
    std::string pattern;  // relative to the folder
    names expected;
  };
  const row rows[] = {
      // Neither hidden folders nor links to folders are entered.
      {"**", {"README", "a.txt", "b.eml", "link_to_file.txt", "sub/deeper/x.txt", "sub/inner.txt"}},
      {"**/*.txt", {"a.txt", "link_to_file.txt", "sub/deeper/x.txt", "sub/inner.txt"}},
      {"sub/**", {"deeper/x.txt", "inner.txt"}},
      {"sub/**/x.txt", {"deeper/x.txt"}},
      {"**/deeper/*", {"sub/deeper/x.txt"}},
      {"**/*.none", {}},
      {"no-such-folder/**", {}},
      {"a.txt/**", {}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.pattern);
    EXPECT_EQ(all_matches(*files, folder.prefix() + r.pattern), r.expected);
    EXPECT_TRUE(files->search_status().ok);
    EXPECT_TRUE(files->exact_name_status().ok);
    std::string path;
    io_status why;
    EXPECT_FALSE(files->unlisted_folder(path, why));
  }
  EXPECT_EQ(folder_part(folder.prefix() + "sub/**/x.txt"), folder.prefix() + "sub/");
}

TEST(file_search_order, a_tree_is_walked_depth_first_files_before_folders) {
  temp_folder folder;
  folder.write("z.txt", "");
  folder.write("a/y.txt", "");
  folder.write("a/b/x.txt", "");
  folder.write("c/w.txt", "");
  const auto files = make_input_files();
  std::vector<std::string> found;
  for (auto name = files->first_match(folder.prefix() + "**"); !name.empty();
       name = files->next_match()) {
    found.push_back(name);
  }
  // The folders a and c may come in either order, each one whole.
  const std::vector<std::string> a_first = {"z.txt", "a/y.txt", "a/b/x.txt", "c/w.txt"};
  const std::vector<std::string> c_first = {"z.txt", "c/w.txt", "a/y.txt", "a/b/x.txt"};
  EXPECT_TRUE(found == a_first || found == c_first) << testing::PrintToString(found);
}

// Trees whose folders change while they are walked. A folder's listing
// finds its sub-folders before any of them is entered, and the walk enters
// them in the order listed, stopping in the first that holds a file: the
// other one is listed and not yet entered when the search has handed out
// that file's name, and the tests change it there.
class tree_while_it_changes : public ::testing::Test {
 protected:
  // Writes parent/x/a.txt and parent/y/b.txt (parent: a path below the
  // folder, ending in "/") and starts the search of pattern; returns the
  // sub-folder of parent not yet entered.
  std::string start(const std::string& parent, const std::string& pattern) {
    folder.write(parent + "x/a.txt", "a@example.com");
    folder.write(parent + "y/b.txt", "b@example.com");
    const std::string first = files->first_match(folder.prefix() + pattern);
    const std::string below = parent.substr(base_length(pattern));
    EXPECT_TRUE(first == below + "x/a.txt" || first == below + "y/b.txt") << first;
    return first == below + "x/a.txt" ? "y" : "x";
  }
  // Outside the tree: a folder that a link may lead to, with a file.
  fs::path outside_folder() const {
    folder.write("outside/b.txt", "outside@example.com");
    return folder.path() / "outside";
  }
  // The rest of the search: the names it hands out, and the folders it
  // could not enter, each with why.
  std::vector<std::string> rest() {
    std::vector<std::string> found;
    for (auto name = files->next_match(); !name.empty(); name = files->next_match()) {
      found.push_back(name);
    }
    EXPECT_TRUE(files->search_status().ok);
    std::string path;
    io_status why;
    while (files->unlisted_folder(path, why)) found.push_back(path + " " + why.reason);
    return found;
  }
  static std::size_t base_length(const std::string& pattern) {
    return pattern.size() - std::string_view("**").size();
  }

  temp_folder folder;
  std::unique_ptr<input_files> files = make_input_files();
};

TEST_F(tree_while_it_changes, a_folder_renamed_or_removed_before_it_is_entered_is_named) {
  for (const bool removed : {false, true}) {
    SCOPED_TRACE(removed ? "removed" : "renamed");
    const std::string other = start("tree/", "tree/**");
    const fs::path changed = folder.path() / "tree" / other;
    if (removed) {
      fs::remove_all(changed);
    } else {
      fs::rename(changed, folder.path() / "tree" / "renamed");  // in the tree, after its listing
    }
    EXPECT_EQ(rest(), std::vector<std::string>{folder.prefix() + "tree/" + other +
                                               "/ No such file or directory"});
    fs::remove_all(folder.path() / "tree");
  }
}

TEST_F(tree_while_it_changes, a_folder_swapped_for_a_link_is_not_entered) {
  const std::string other = start("tree/", "tree/**");
  const fs::path changed = folder.path() / "tree" / other;
  fs::rename(changed, folder.path() / "moved");
  fs::create_directory_symlink(outside_folder(), changed);
  EXPECT_EQ(rest(),
            std::vector<std::string>{folder.prefix() + "tree/" + other + "/ Not a directory"});
}

TEST_F(tree_while_it_changes, a_file_found_is_opened_in_the_folder_that_was_listed) {
  folder.write("tree/x/b.txt", "inside@example.com");
  ASSERT_EQ(files->first_match(folder.prefix() + "tree/**"), "x/b.txt");
  // Its folder moves away, and a link to a folder with a file of the same
  // name takes its place.
  fs::rename(folder.path() / "tree" / "x", folder.path() / "moved");
  fs::create_directory_symlink(outside_folder(), folder.path() / "tree" / "x");
  const std::string path = folder.prefix() + "tree/x/b.txt";
  ASSERT_TRUE(files->open_input(path).ok);
  std::string bytes(100, '\0');
  std::uint64_t got = 0;
  ASSERT_TRUE(files->read_input(bytes.data(), bytes.size(), got).ok);
  EXPECT_EQ(bytes.substr(0, got), "inside@example.com");
  files->close_input();
  // Named exactly, the path leads where it leads, as ever.
  ASSERT_EQ(files->first_match(path), "b.txt");
  ASSERT_TRUE(files->open_input(path).ok);
  std::uint64_t length = 0;
  ASSERT_TRUE(files->input_length(length).ok);
  EXPECT_EQ(length, std::string_view("outside@example.com").size());
  files->close_input();
}

// Lowers the number of descriptors the process may hold, for as long as it
// lives; the tree search holds an eighth of them at most.
class descriptor_limit {
 public:
  explicit descriptor_limit(rlim_t most) {
    EXPECT_EQ(getrlimit(RLIMIT_NOFILE, &before_), 0);
    rlimit lower = before_;
    lower.rlim_cur = std::min(most, before_.rlim_cur);
    EXPECT_EQ(setrlimit(RLIMIT_NOFILE, &lower), 0);
  }
  descriptor_limit(const descriptor_limit&) = delete;
  descriptor_limit& operator=(const descriptor_limit&) = delete;
  ~descriptor_limit() { setrlimit(RLIMIT_NOFILE, &before_); }

 private:
  rlimit before_{};
};

std::size_t open_descriptors() {
  return static_cast<std::size_t>(
      std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

TEST(tree_search_depth, a_tree_deeper_than_the_descriptors_held_is_walked_whole) {
  // 100 levels, a file in each: past the 64 levels whose descriptors are
  // held, and far past the 4 held under a limit of 32 descriptors.
  temp_folder folder;
  std::vector<std::string> expected;
  std::string below;
  for (int level = 1; level <= 100; ++level) {
    below += "d/";
    folder.write("tree/" + below + "f.txt", "x");
    expected.push_back(below + "f.txt");
  }
  std::sort(expected.begin(), expected.end());
  for (const rlim_t limit : {rlim_t{0}, rlim_t{32}}) {
    SCOPED_TRACE(limit);
    std::unique_ptr<descriptor_limit> lowered;
    if (limit != 0) lowered = std::make_unique<descriptor_limit>(limit);
    const std::size_t open_before = open_descriptors();
    const auto files = make_input_files();
    EXPECT_EQ(all_matches(*files, folder.prefix() + "tree/**"), expected);
    EXPECT_TRUE(files->search_status().ok);
    std::string path;
    io_status why;
    EXPECT_FALSE(files->unlisted_folder(path, why)) << path << ": " << why.reason;
    // The deepest file is opened in its folder, reached by its path.
    ASSERT_TRUE(files->open_input(folder.prefix() + "tree/" + expected.back()).ok);
    files->close_input();
    // A new search lets go of every folder of the last.
    EXPECT_EQ(files->first_match(folder.prefix() + "none*"), "");
    EXPECT_EQ(open_descriptors(), open_before);
  }
}

TEST_F(tree_while_it_changes, past_the_held_levels_what_is_entered_is_what_was_listed) {
  // Under a limit of 64 descriptors the folders down to level 7 are held;
  // x and y, at level 12, are entered by their path from level 7.
  const descriptor_limit lowered(64);
  files = make_input_files();
  const std::string chain = "tree/1/2/3/4/5/6/7/8/9/10/";
  struct row {
    std::string change;
    std::string reason;
  };
  const row rows[] = {
      {"removed", "No such file or directory"},
      {"swapped for a link", "Not a directory"},
      // A folder on the way there swapped for a link to a copy of it: the
      // path leads to another folder of the same name.
      {"its parent swapped", "it was replaced after it was listed"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.change);
    const std::string other = start(chain + "p/", "tree/**");
    const fs::path parent = folder.path() / (chain + "p");
    if (r.change == "removed") {
      fs::remove_all(parent / other);
    } else if (r.change == "swapped for a link") {
      fs::rename(parent / other, folder.path() / "moved");
      fs::create_directory_symlink(outside_folder(), parent / other);
    } else {
      fs::rename(parent, folder.path() / "moved");
      fs::create_directory(folder.path() / "copy");
      fs::copy(outside_folder(), folder.path() / "copy" / other, fs::copy_options::recursive);
      fs::create_directory_symlink(folder.path() / "copy", parent);
    }
    EXPECT_EQ(rest(),
              std::vector<std::string>{folder.prefix() + chain + "p/" + other + "/ " + r.reason});
    for (const char* gone : {"tree", "moved", "copy", "outside"}) {
      fs::remove_all(folder.path() / gone);
    }
  }
}

TEST_F(file_search, ends_cleanly) {
  EXPECT_EQ(files->next_match(), "");  // no search yet
  EXPECT_EQ(files->first_match(folder.prefix() + "a.*"), "a.txt");
  EXPECT_EQ(files->next_match(), "");
  EXPECT_EQ(files->next_match(), "");  // and stays ended
  // A new search replaces a running one.
  EXPECT_FALSE(files->first_match(folder.prefix() + "*").empty());
  EXPECT_EQ(files->first_match(folder.prefix() + "b.eml"), "b.eml");
  EXPECT_EQ(files->next_match(), "");
}

TEST_F(file_search, pattern_without_folder_searches_the_current_folder) {
  const auto before = fs::current_path();
  fs::current_path(folder.path());
  const auto names = all_matches(*files, "*.eml");
  fs::current_path(before);
  EXPECT_EQ(names, std::vector<std::string>{"b.eml"});
}

TEST(folder_part, keeps_everything_up_to_the_last_slash) {
  EXPECT_EQ(folder_part("*.txt"), "");
  EXPECT_EQ(folder_part("mail/*.txt"), "mail/");
  EXPECT_EQ(folder_part("/var/mail/"), "/var/mail/");
  EXPECT_EQ(folder_part("a\\b:c.txt"), "");  // backslash and colon are name bytes here
}

class file_loading : public ::testing::Test {
 protected:
  temp_folder folder;
  std::unique_ptr<input_files> files = make_input_files();
};

TEST_F(file_loading, reads_the_whole_file) {
  std::string bytes(300000, 'x');
  bytes[0] = '\0';
  bytes[299999] = '\xff';
  const auto path = folder.write("data.bin", bytes).string();
  ASSERT_TRUE(files->open_input(path).ok);
  std::uint64_t length = 0;
  ASSERT_TRUE(files->input_length(length).ok);
  EXPECT_EQ(length, bytes.size());
  // Ask for more than there is: the read stops where the file ends.
  std::string buffer(length + 10, '?');
  std::uint64_t got = 0;
  ASSERT_TRUE(files->read_input(buffer.data(), buffer.size(), got).ok);
  EXPECT_EQ(got, length);
  EXPECT_EQ(buffer.substr(0, got), bytes);
  files->close_input();
  files->close_input();  // closing twice is harmless
}

TEST_F(file_loading, a_file_out_of_memory_is_read_around_it_byte_for_byte) {
  // Three blocks and a last partial page; every byte value.
  constexpr std::size_t block = std::size_t{1} << 20;
  std::string bytes(3 * block + 1234, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131 + i / 4099);
  const auto path = folder.write("data.bin", bytes).string();
  if (!testing_support::take_out_of_memory(path)) {
    GTEST_SKIP() << "this system cannot take a file out of memory, or tell whether it is";
  }
  const std::unique_ptr<char, decltype(&std::free)> room(
      static_cast<char*>(std::aligned_alloc(read_alignment, 4 * block)), &std::free);
  ASSERT_NE(room, nullptr);
  char* const aligned = room.get();
  ASSERT_TRUE(files->open_input(path).ok);
  // Aligned reads, the last asking for more than is left; then, the file
  // being read again, reads that are not aligned.
  std::string read_back;
  const struct {
    std::size_t shift;  // from an aligned place in memory
    std::uint64_t count;
    std::uint64_t expected;
  } rows[] = {{0, block, block}, {0, block, block}, {0, 2 * block, block + 1234}, {0, block, 0}};
  for (const auto& row : rows) {
    std::uint64_t got = 99;
    ASSERT_TRUE(files->read_input(aligned + row.shift, row.count, got).ok);
    ASSERT_EQ(got, row.expected);
    read_back.append(aligned + row.shift, got);
  }
  EXPECT_TRUE(read_back == bytes);
  // Read from the disk, the bytes did not enter memory.
  EXPECT_EQ(testing_support::pages_in_memory(path), 0u);
  files->close_input();

  ASSERT_TRUE(testing_support::take_out_of_memory(path));
  ASSERT_TRUE(files->open_input(path).ok);
  read_back.clear();
  for (const std::uint64_t count : {std::uint64_t{5000}, std::uint64_t{block}, std::uint64_t{3 * block}}) {
    std::uint64_t got = 0;
    ASSERT_TRUE(files->read_input(aligned + 1, count, got).ok);
    read_back.append(aligned + 1, got);
  }
  EXPECT_TRUE(read_back == bytes);
}

TEST_F(file_loading, reads_at_offsets_leave_the_reading_in_order_alone) {
  std::string bytes(300000, 'x');
  for (std::size_t i = 0; i < bytes.size(); i += 7) bytes[i] = static_cast<char>(i / 7);
  ASSERT_TRUE(files->open_input(folder.write("data.bin", bytes).string()).ok);
  testing_support::check_reads_at_offsets(*files, bytes);
}

TEST_F(file_loading, refuses_what_is_not_a_readable_plain_file) {
  const std::string missing = folder.prefix() + "missing.txt";
  const io_status not_there = files->open_input(missing);
  EXPECT_FALSE(not_there.ok);
  EXPECT_EQ(not_there.reason, "No such file or directory");
  EXPECT_FALSE(fs::exists(missing)) << "opening must never create a file";

  EXPECT_FALSE(files->open_input(folder.path().string()).ok);
  // A FIFO with no writer: refused at once instead of waiting for one.
  const std::string fifo = folder.prefix() + "pipe";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const io_status pipe = files->open_input(fifo);
  EXPECT_FALSE(pipe.ok);
  EXPECT_EQ(pipe.reason, "not a regular file");
  EXPECT_FALSE(files->open_input("").ok);
}

TEST_F(file_loading, one_file_at_a_time) {
  const auto a = folder.write("a", "1").string();
  const auto b = folder.write("b", "22").string();
  ASSERT_TRUE(files->open_input(a).ok);
  EXPECT_FALSE(files->open_input(b).ok);
  std::uint64_t length = 0;
  ASSERT_TRUE(files->input_length(length).ok);
  EXPECT_EQ(length, 1u);  // still the first file
  files->close_input();
  EXPECT_TRUE(files->open_input(b).ok);
}

TEST_F(file_loading, reads_of_a_files_start_may_wait_for_the_disk) {
  // So a run keeps a thread to wait for them (app/THREADS.md).
  EXPECT_TRUE(files->any_read_may_wait());
}

TEST_F(file_loading, permission_denied) {
  const auto path = folder.write("secret.txt", "x@example.com").string();
  ASSERT_EQ(chmod(path.c_str(), 0), 0);
  // root reads every file: drop to an unprivileged user for the attempt.
  const bool as_root = geteuid() == 0;
  if (as_root) {
    ASSERT_EQ(seteuid(65534), 0);
  }
  const io_status status = files->open_input(path);
  if (as_root) {
    ASSERT_EQ(seteuid(0), 0);
  }
  EXPECT_FALSE(status.ok);
  EXPECT_EQ(status.reason, "Permission denied");
}

}  // namespace
}  // namespace addrsieve
