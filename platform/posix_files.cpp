// Directory search and file loading on POSIX systems. The shell has usually
// expanded wildcards already; what arrives here is matched byte for byte with
// our own matcher, so "*" and "?" behave the same whoever expands them.

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "platform/files.h"
#include "platform/posix_disk_reads.h"
#include "platform/posix_errors.h"
#include "platform/posix_files.h"
#include "platform/tree_walk.h"
#include "platform/wildcard.h"

namespace addrsieve {

std::string_view folder_part(std::string_view pattern) noexcept {
  if (const tree_pattern tree = split_tree(pattern, "/"); tree.is_tree) return tree.base;
  const auto slash = pattern.rfind('/');
  return slash == std::string_view::npos ? std::string_view{} : pattern.substr(0, slash + 1);
}

namespace {

// Errors that mean "there is no such file here" rather than "there is one
// that cannot be read": a missing name or folder, a link that leads nowhere
// or round in a loop.
bool is_not_found(int error) { return error == ENOENT || error == ENOTDIR || error == ELOOP; }

// A single read() is capped well below the 2 GiB that Linux hands back at
// most, so that very large files load in a few big steps.
constexpr std::uint64_t max_read_step = std::uint64_t{1} << 30;
// The buffer asked for a pipe on standard input.
constexpr int pipe_size = 1 << 20;

// How a folder of a tree is opened: never through a link, and never waiting
// (as opendir opens one).
constexpr int folder_flags =
    O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
// How a file is opened to be read. O_NONBLOCK: should the name have turned
// into a FIFO or a device since the search, the open must not wait for a
// writer. It changes nothing for a regular file, the only kind we go on to
// read.
constexpr int file_flags = O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;

// A tree search walks its folders by descriptor: each folder is opened by
// its name in its parent's descriptor, without following a link, and its
// files are looked at and opened in its own; so what is entered is what was
// listed, whatever is renamed or swapped for a link meanwhile. The folders
// from the base down to this many levels keep their descriptor while the
// folders below them are walked (the base is level 0): an eighth of the
// descriptors the process may hold, at most 64, at least 2. Deeper ones are
// entered by their path from the deepest of those, and must then be the
// very folder (device and number) that their parent's listing found.
std::size_t held_levels() {
  constexpr std::size_t most = 64, fewest = 2;
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return most;
  return static_cast<std::size_t>(
      std::clamp<rlim_t>(limit.rlim_cur / 8, rlim_t{fewest}, rlim_t{most}));
}

// The reason given for a folder, entered by its path, that is not the one
// its parent's listing found.
constexpr const char* replaced_folder = "it was replaced after it was listed";

// A folder's descriptor, closed once neither the walk nor a name found in
// it needs it.
struct folder_handle {
  folder_handle() = default;
  folder_handle(const folder_handle&) = delete;
  folder_handle& operator=(const folder_handle&) = delete;
  ~folder_handle() {
    if (fd >= 0) ::close(fd);
  }
  int fd = -1;
};

// What the walk keeps of a tree's folder.
struct tree_folder {
  // From its parent's listing, for a folder to be entered by its path: its
  // device and number, or why they could not be had (errno, else 0).
  dev_t device = 0;
  ino_t inode = 0;
  int examine_error = 0;
  // Once entered: its descriptor, held while it is listed and, within the
  // held levels, while the folders below it are walked.
  std::shared_ptr<folder_handle> handle = {};
};

class posix_input_files final : public input_files {
 public:
  explicit posix_input_files(bool standard_input_closed)
      : standard_input_closed_(standard_input_closed), held_levels_(held_levels()) {
    output_is_file_ = fstat(STDOUT_FILENO, &output_info_) == 0 && S_ISREG(output_info_.st_mode);
  }
  posix_input_files(const posix_input_files&) = delete;
  posix_input_files& operator=(const posix_input_files&) = delete;
  ~posix_input_files() override;

  std::string first_match(std::string_view pattern) override;
  std::string next_match() override;
  io_status search_status() override { return search_status_; }
  bool unlisted_folder(std::string& path, io_status& why) override;
  io_status exact_name_status() override { return exact_name_status_; }
  bool exact_name_is_folder() override { return exact_name_is_folder_; }
  char path_separator() const noexcept override { return '/'; }
  bool names_existing(std::string_view path) override;
  io_status open_input(std::string_view path) override;
  io_status open_standard_input() override;
  io_status input_length(std::uint64_t& length) override;
  io_status read_input(char* into, std::uint64_t count, std::uint64_t& got) override;
  bool read_may_wait(std::uint64_t count) override {
    return file_ >= 0 && owns_file_ && disk_.may_go_to_disk(position_, count);
  }
  bool any_read_may_wait() const noexcept override { return true; }
  io_status read_at(std::uint64_t offset, char* into, std::size_t count,
                    std::size_t& got) override;
  bool input_is_standard_output() override;
  void close_input() override;
  void prepare(std::string_view path, std::size_t first_bytes) noexcept override;

 private:
  void end_search();
  // The entry test: a visible name that matches, leading to a regular file.
  // kind is the entry's d_type (DT_UNKNOWN when not known).
  bool accepted(std::string_view name, unsigned char kind) const;
  std::string next_in_tree();
  // Opens the next folder of the tree to be listed; false when none is left.
  bool enter_next_folder();
  // Opens the tree's folder at below, which its parent's listing found, and
  // starts listing it; the walk has not counted it yet (tree_walk::depth).
  io_status enter_folder(const std::string& below, tree_folder& folder);
  // Starts listing the folder open as fd, which stays open; false, with
  // errno set, when it cannot be listed.
  bool start_listing(int fd);
  // The descriptor of the tree's folder being listed.
  int listed_folder() { return tree_walk_.data_at(tree_walk_.depth() - 1).handle->fd; }
  // A name the tree search hands out: path is the caller's path to it.
  void remember_found(std::string path, std::string_view name);

  DIR* folder_stream_ = nullptr;  // the running search, if any
  std::string folder_;            // folder part of its pattern ("" or ending in "/")
  std::string name_pattern_;      // name part of its pattern
  io_status search_status_;       // why the last search could not list its folder
  io_status exact_name_status_;   // why the last exact name leads to nothing
  bool exact_name_is_folder_ = false;  // the last exact name is a folder
  // A tree search: the files it takes (its pattern after the "**"), and
  // the way through its folders.
  bool tree_ = false;
  tree_matcher tree_files_;
  tree_walk<std::string, tree_folder> tree_walk_;
  // The last names a tree search handed out, with their folder's
  // descriptor: open_input opens one of them in that folder (see
  // input_files::open_input).
  struct found_file {
    std::string path;  // the pattern's folder joined with the path below it
    std::string name;  // its bare name in its folder
    std::shared_ptr<folder_handle> folder;
  };
  std::array<found_file, 2> found_;
  std::size_t found_next_ = 0;    // the place of the next one
  bool standard_input_closed_;    // the process started without it
  std::size_t held_levels_;       // see held_levels()
  int file_ = -1;                 // the open input file, if any
  bool owns_file_ = false;        // and whether closing the input closes it
  struct stat file_info_ {};      // and what it is
  std::uint64_t position_ = 0;    // where its next read_input begins
  disk_reads disk_;               // its blocks not in memory, read from the disk
  // Standard output, when it is a regular file: its device and number.
  bool output_is_file_ = false;
  struct stat output_info_ {};
};

posix_input_files::~posix_input_files() {
  end_search();
  close_input();
}

void posix_input_files::end_search() {
  if (folder_stream_ != nullptr) closedir(folder_stream_);
  folder_stream_ = nullptr;
}

// Whether the entry name of the folder open as folder (AT_FDCWD: the
// current one), of the kind readdir gave, leads to a regular file.
bool accepted_file(int folder, const char* name, unsigned char kind) {
  if (kind == DT_REG) return true;
  if (kind != DT_LNK && kind != DT_UNKNOWN) return false;
  // A link, or a file system that does not say: ask for what the name leads
  // to. Dangling links fail here and are passed over; a name that exists
  // but cannot be examined is taken, so that opening it says why it cannot
  // be read instead of it being left out unnoticed.
  struct stat info {};
  if (fstatat(folder, name, &info, 0) == 0) return S_ISREG(info.st_mode);
  return !is_not_found(errno);
}

bool posix_input_files::accepted(std::string_view name, unsigned char kind) const {
  if (name.empty() || name.front() == '.') return false;  // hidden, "." and ".."
  if (!wildcard_match(name_pattern_, name)) return false;
  return accepted_file(AT_FDCWD, (folder_ + std::string(name)).c_str(), kind);
}

std::string posix_input_files::first_match(std::string_view pattern) {
  if (pattern.empty()) return next_match();
  end_search();
  search_status_ = io_status::success();
  exact_name_status_ = io_status::success();
  exact_name_is_folder_ = false;
  tree_walk_.clear();
  for (found_file& found : found_) found = {};
  if (const tree_pattern tree = split_tree(pattern, "/"); tree.is_tree) {
    tree_ = true;
    folder_.assign(tree.base);
    tree_files_ = tree_matcher(tree.rest, "/");
    // The base is the pattern's: a link to a folder is followed there.
    tree_folder base;
    base.handle = std::make_shared<folder_handle>();
    base.handle->fd = open(folder_.empty() ? "." : folder_.c_str(), folder_flags & ~O_NOFOLLOW);
    if (base.handle->fd < 0 || !start_listing(base.handle->fd)) {
      if (!is_not_found(errno)) search_status_ = errno_failure(errno);
      return {};
    }
    tree_walk_.start(std::move(base));
    return next_in_tree();
  }
  tree_ = false;
  const std::string_view folder = folder_part(pattern);
  const std::string_view name = pattern.substr(folder.size());
  folder_.assign(folder);
  // A bare folder ("mail/") stands for all its files.
  name_pattern_.assign(name.empty() ? std::string_view("*") : name);

  if (!has_wildcards(name_pattern_)) {
    // One name, one entry: no need to list the folder. Asked for by its
    // exact name, a file is read even when the name starts with a full stop.
    struct stat info {};
    const std::string path = folder_ + name_pattern_;
    if (stat(path.c_str(), &info) == 0) {
      exact_name_is_folder_ = S_ISDIR(info.st_mode);
      return S_ISREG(info.st_mode) ? name_pattern_ : std::string{};
    }
    if (is_not_found(errno)) {
      exact_name_status_ = errno_failure(errno);
      return {};
    }
    // There, but it cannot be examined: opening it says why.
    return name_pattern_;
  }
  folder_stream_ = opendir(folder_.empty() ? "." : folder_.c_str());
  if (folder_stream_ == nullptr && !is_not_found(errno)) search_status_ = errno_failure(errno);
  return next_match();
}

bool posix_input_files::names_existing(std::string_view path) {
  // A name holding a NUL byte cannot be handed to the system whole.
  if (path.empty() || path.find('\0') != std::string_view::npos) return false;
  struct stat info {};
  return lstat(std::string(path).c_str(), &info) == 0;
}

std::string posix_input_files::next_in_tree() {
  while (folder_stream_ != nullptr || enter_next_folder()) {
    errno = 0;
    const dirent* entry = readdir(folder_stream_);
    if (entry == nullptr) {
      if (errno != 0) {
        if (tree_walk_.at_base()) {
          search_status_ = errno_failure(errno);
        } else {
          tree_walk_.note_unlisted(folder_ + tree_walk_.below(), errno_failure(errno));
        }
      }
      end_search();
      // Below the held levels, a folder's descriptor is let go once it is
      // listed (the names found in it may still hold it).
      const std::size_t level = tree_walk_.depth() - 1;
      if (level >= held_levels_) tree_walk_.data_at(level).handle.reset();
      continue;
    }
    const char* const name = entry->d_name;
    if (name[0] == '.') continue;  // hidden, "." and ".."
    const int here = listed_folder();
    unsigned char kind = entry->d_type;
    struct stat info {};
    int examined = -1;  // 0: info holds what the name is; else errno
    if (kind == DT_UNKNOWN) {
      // The file system does not say: a folder is told by a look that does
      // not follow a link.
      examined = fstatat(here, name, &info, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
      if (examined == 0 && S_ISDIR(info.st_mode)) kind = DT_DIR;
    }
    if (kind == DT_DIR) {
      tree_folder found;
      if (tree_walk_.depth() >= held_levels_) {
        // To be entered by its path: what it is now, to be found there then.
        if (examined < 0) {
          examined = fstatat(here, name, &info, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
        }
        found.examine_error = examined;
        found.device = info.st_dev;
        found.inode = info.st_ino;
      }
      tree_walk_.add_folder(name, std::move(found));
      continue;
    }
    std::string below = tree_walk_.below() + name;
    // A link to a folder is no file: accepted_file says so, and it is never
    // entered, so a link back up cannot make the walk go round.
    if (tree_files_.matches(below) && accepted_file(here, name, kind)) {
      remember_found(folder_ + below, name);
      return below;
    }
  }
  return {};
}

bool posix_input_files::enter_next_folder() {
  return tree_walk_.enter_next('/', [this](const std::string& below, tree_folder& folder) {
    const io_status entered = enter_folder(below, folder);
    // Gone, or swapped for a link or for another folder, since it was
    // listed: named like a folder that cannot be listed.
    if (!entered.ok) tree_walk_.note_unlisted(folder_ + below, entered);
    return entered.ok;
  });
}

io_status posix_input_files::enter_folder(const std::string& below, tree_folder& folder) {
  const std::size_t level = tree_walk_.depth();  // its parent is the last folder counted
  folder.handle = std::make_shared<folder_handle>();
  if (level < held_levels_) {
    // Its parent's descriptor is held: looked up there, it is the folder
    // the listing found, or a link (not followed), or nothing.
    const std::size_t parent = tree_walk_.below_at(level - 1).size();
    const std::string name = below.substr(parent, below.size() - parent - 1);
    const int parent_fd = tree_walk_.data_at(level - 1).handle->fd;
    folder.handle->fd = openat(parent_fd, name.c_str(), folder_flags);
    if (folder.handle->fd < 0) return errno_failure(errno);
  } else {
    if (folder.examine_error != 0) return errno_failure(folder.examine_error);
    // By its path from the deepest folder held, without below's last "/"
    // (which would have a link there followed): a folder on that way may
    // have been swapped for a link since, so what the path leads to must be
    // the one listed.
    const std::size_t anchor = held_levels_ - 1;
    const std::size_t from = tree_walk_.below_at(anchor).size();
    const std::string path = below.substr(from, below.size() - from - 1);
    folder.handle->fd = openat(tree_walk_.data_at(anchor).handle->fd, path.c_str(), folder_flags);
    if (folder.handle->fd < 0) return errno_failure(errno);
    struct stat info {};
    if (fstat(folder.handle->fd, &info) != 0) return errno_failure(errno);
    if (info.st_dev != folder.device || info.st_ino != folder.inode) {
      return io_status::failure(replaced_folder);
    }
  }
  if (!start_listing(folder.handle->fd)) return errno_failure(errno);
  return io_status::success();
}

bool posix_input_files::start_listing(int fd) {
  // The stream closes its own copy of the descriptor.
  const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return false;
  folder_stream_ = fdopendir(copy);
  if (folder_stream_ != nullptr) return true;
  const int error = errno;
  ::close(copy);
  errno = error;
  return false;
}

void posix_input_files::remember_found(std::string path, std::string_view name) {
  found_file& found = found_[found_next_];
  found_next_ = (found_next_ + 1) % found_.size();
  found.path = std::move(path);
  found.name.assign(name);
  found.folder = tree_walk_.data_at(tree_walk_.depth() - 1).handle;
}

bool posix_input_files::unlisted_folder(std::string& path, io_status& why) {
  return tree_walk_.take_unlisted(path, why);
}

std::string posix_input_files::next_match() {
  if (tree_) return next_in_tree();
  while (folder_stream_ != nullptr) {
    errno = 0;  // readdir tells its end from a failure only by errno
    const dirent* entry = readdir(folder_stream_);
    if (entry == nullptr) {
      if (errno != 0) search_status_ = errno_failure(errno);
      end_search();
      break;
    }
    if (accepted(entry->d_name, entry->d_type)) return entry->d_name;
  }
  return {};
}

io_status posix_input_files::open_input(std::string_view path) {
  if (file_ >= 0) return io_status::failure("another input file is still open");
  if (path.empty()) return errno_failure(ENOENT);
  const std::string name(path);
  // One of the last names a tree search handed out is opened in the folder
  // that was listed, whatever its path leads to now.
  const auto found = std::find_if(found_.begin(), found_.end(), [&](const found_file& each) {
    return each.folder != nullptr && each.path == path;
  });
  const int fd = found != found_.end() ? openat(found->folder->fd, found->name.c_str(), file_flags)
                                       : open(name.c_str(), file_flags);
  if (fd < 0) return errno_failure(errno);
  struct stat info {};
  if (fstat(fd, &info) != 0) {
    const int error = errno;
    ::close(fd);
    return errno_failure(error);
  }
  if (!S_ISREG(info.st_mode)) {
    ::close(fd);
    return io_status::failure("not a regular file");
  }
  file_ = fd;
  owns_file_ = true;
  file_info_ = info;
  position_ = 0;
  disk_.start(fd, name, info);
  return io_status::success();
}

io_status posix_input_files::input_length(std::uint64_t& length) {
  length = 0;
  if (file_ < 0) return errno_failure(EBADF);
  struct stat info {};
  if (fstat(file_, &info) != 0) return errno_failure(errno);
  length = static_cast<std::uint64_t>(info.st_size);
  return io_status::success();
}

// Reads with read_step(place, bytes, done), a read() or pread() of fd's
// bytes after the first `done`, until count bytes have arrived or the file
// ends.
template <class read_function>
io_status read_fully(int fd, char* into, std::uint64_t count, std::uint64_t& got,
                     const read_function& read_step) {
  got = 0;
  while (got < count) {
    const auto step = static_cast<std::size_t>(std::min(count - got, max_read_step));
    // got < count and the caller holds count bytes at into: got fits.
    const ssize_t n = read_step(into + static_cast<std::size_t>(got), step, got);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        // A pipe handed over in non-blocking mode: wait for its next bytes.
        pollfd wait_for{fd, POLLIN, 0};
        if (poll(&wait_for, 1, -1) >= 0 || errno == EINTR) continue;
      }
      return errno_failure(errno);
    }
    if (n == 0) break;  // the file ended early: it shrank since it was measured
    got += static_cast<std::uint64_t>(n);
  }
  return io_status::success();
}

io_status posix_input_files::read_input(char* into, std::uint64_t count, std::uint64_t& got) {
  got = 0;
  if (file_ < 0) return errno_failure(EBADF);
  if (!owns_file_) {
    return read_fully(file_, into, count, got, [this](char* place, std::size_t bytes,
                                                      std::uint64_t) {
      return ::read(file_, place, bytes);
    });
  }
  io_status status;
  if (!disk_.read(position_, into, count, got, status)) {
    status = read_fully(file_, into, count, got, [this](char* place, std::size_t bytes,
                                                        std::uint64_t done) {
      return ::pread(file_, place, bytes, static_cast<off_t>(position_ + done));
    });
  }
  position_ += got;
  return status;
}

io_status posix_input_files::read_at(std::uint64_t offset, char* into, std::size_t count,
                                     std::size_t& got) {
  got = 0;
  if (file_ < 0) return errno_failure(EBADF);
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()) - count) {
    return errno_failure(EOVERFLOW);
  }
  std::uint64_t arrived = 0;
  // pread leaves the file position alone, so read_input goes on undisturbed.
  const io_status status = read_fully(
      file_, into, count, arrived, [&](char* place, std::size_t bytes, std::uint64_t done) {
        return ::pread(file_, place, bytes, static_cast<off_t>(offset + done));
      });
  got = static_cast<std::size_t>(arrived);
  return status;
}

io_status posix_input_files::open_standard_input() {
  if (file_ >= 0) return io_status::failure("another input file is still open");
  // Descriptor 0 holds /dev/null then (see start_system): not to be read as
  // an empty input.
  if (standard_input_closed_) return io_status::failure("it is closed");
  if (isatty(STDIN_FILENO) != 0) return io_status::failure("it is a terminal");
  struct stat info {};
  if (fstat(STDIN_FILENO, &info) == 0 && S_ISFIFO(info.st_mode)) {
    // A pipe's own buffer (64 KiB) makes writer and reader take turns many
    // times a megabyte; a larger one, where the system grants it, lets each
    // side run longer. Without it the pipe works all the same.
    (void)fcntl(STDIN_FILENO, F_SETPIPE_SZ, pipe_size);
  }
  file_ = STDIN_FILENO;
  owns_file_ = false;
  file_info_ = {};
  return io_status::success();
}

bool posix_input_files::input_is_standard_output() {
  return file_ >= 0 && owns_file_ && output_is_file_ && file_info_.st_dev == output_info_.st_dev &&
         file_info_.st_ino == output_info_.st_ino;
}

void posix_input_files::close_input() {
  disk_.forget();
  if (file_ >= 0 && owns_file_) ::close(file_);
  file_ = -1;
  owns_file_ = false;
}

void posix_input_files::prepare(std::string_view path, std::size_t first_bytes) noexcept {
  // The first bytes are asked of the disk now and arrive while the file
  // before is scanned; the rest is read as the file is.
  try {
    const std::string name(path);
    const int fd = open(name.c_str(), file_flags);
    if (fd < 0) return;
    struct stat info {};
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) (void)readahead(fd, 0, first_bytes);
    ::close(fd);
  } catch (const std::bad_alloc&) {
  }
}

}  // namespace

std::unique_ptr<input_files> make_posix_input_files(bool standard_input_closed) {
  return std::make_unique<posix_input_files>(standard_input_closed);
}

std::unique_ptr<input_files> make_input_files() { return make_posix_input_files(false); }

}  // namespace addrsieve
