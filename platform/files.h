#pragma once
// Finding the files that match a pattern, and reading them.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/status.h"

namespace addrsieve {

// The alignment, in memory and in the file, that lets a read go straight
// from the disk (read_input).
inline constexpr std::size_t read_alignment = 4096;

// The search for the files a pattern names.
class file_search {
 public:
  virtual ~file_search() = default;

  // Starts a search of the pattern's folder (ending any running one) and
  // returns the bare name of the first plain file whose name matches, or
  // empty when none does. Folders, hidden and system files never match,
  // except that on POSIX systems a name given exactly (no wildcards) is
  // taken even when it starts with a full stop.
  //
  // A tree pattern (split_tree: a segment that is exactly "**") searches
  // the folder before its "**" and every folder below it, depth first:
  // each folder's matching files in the order it lists them, then its
  // sub-folders in turn. Hidden and system folders are not entered, nor
  // are links to folders, nor (on Linux) a folder that has been swapped for
  // a link since its parent was listed. Each name returned is then the
  // file's path below that folder.
  virtual std::string first_match(std::string_view pattern) = 0;
  // The next matching bare name of the running search; empty once it is
  // exhausted (and on every call after that).
  virtual std::string next_match() = 0;
  // Whether the last search could look through its whole folder: a folder
  // that exists but cannot be listed (no permission, an I/O error) is a
  // failure, while a folder that does not exist simply matches nothing.
  // Meaningful once first_match or next_match has returned empty.
  virtual io_status search_status() = 0;
  // A folder below a tree search's own that could not be listed: its path
  // (the pattern's folder joined with the path below it, ending in a
  // separator) and why. So is one that its parent's listing found but that
  // is gone, or no folder, or (on Linux) another folder or a link, when the
  // walk comes to enter it. Each one is handed out once, in the order met, by
  // the first call after the match call that met it; false when none
  // waits. The search goes on past it.
  virtual bool unlisted_folder(std::string& path, io_status& why) = 0;
  // After a search for one exact name (a pattern without wildcards): a
  // failure, with the reason, when that name leads to nothing at all. A
  // name that is there but no plain file (a folder) is not missing; after
  // any other search: success.
  virtual io_status exact_name_status() = 0;
  // After a search for one exact name: whether that name is a folder, which
  // the search passes over (its files are named with a separator at its
  // end, or with "**"); after any other search: false.
  virtual bool exact_name_is_folder() = 0;
  // The separator that ends a folder's name in a pattern for its files
  // ('/', or '\\' on Windows).
  virtual char path_separator() const noexcept = 0;
  // Whether path names something that is there, a file, a folder or
  // anything else, without following a final link (a dangling one is
  // there). Touches no search and no open file.
  virtual bool names_existing(std::string_view path) = 0;
  // Whether the pattern is longer than the system can search: on Windows,
  // a name in it (a part between separators) of more than 255 UTF-16
  // units, or a path of more than 32,767 once made full. Such a pattern is
  // refused, never searched cut short. Touches no search and no open file.
  virtual bool pattern_too_long(std::string_view pattern) {
    static_cast<void>(pattern);
    return false;
  }

};

// The one open input: a file the search named, or standard input.
class input_reader {
 public:
  virtual ~input_reader() = default;

  // Opens the file at path for reading; never creates or changes it. Fails
  // when a file is already open or the path is not a plain file. On POSIX
  // systems, a path that is one of the last two names a tree search handed
  // out, joined to the pattern's folder, is opened in the folder where the
  // search found it, whatever the path leads to by now.
  virtual io_status open_input(std::string_view path) = 0;
  // Makes standard input the open input, to be read with read_input up to
  // its end: its length is not known (input_length need not be called) and
  // it cannot be read at an offset. Fails when it is a terminal (nobody
  // would know the tool waits for typing), when the process started without
  // one ("it is closed"), or when a file is already open.
  // close_input leaves standard input itself open.
  virtual io_status open_standard_input() = 0;
  // The size of the open file in bytes.
  virtual io_status input_length(std::uint64_t& length) = 0;
  // Reads up to count bytes into `into` from the current position; `got`
  // says how many arrived (fewer only when the file ended first). Reads
  // whose buffer and position are aligned to read_alignment may go straight
  // from the disk, where the system can and the bytes are not in memory.
  virtual io_status read_input(char* into, std::uint64_t count, std::uint64_t& got) = 0;
  // Whether the next read_input of count bytes, aligned, may wait for the
  // disk: it is read straight from the disk when its bytes are not in
  // memory. The caller may leave such a read to a thread that has nothing
  // better to do than wait. Not to be called while a read_input is under
  // way.
  virtual bool read_may_wait(std::uint64_t count) {
    static_cast<void>(count);
    return false;
  }
  // Whether read_may_wait can ever be true here, for any file: false where
  // every read is left to the system's cache and its own reading ahead, so
  // that no thread need be kept to wait for the disk. Fixed for the object's
  // life.
  virtual bool any_read_may_wait() const noexcept { return false; }
  // Reads up to count bytes into `into` from the given offset of the open
  // file, leaving the position of read_input where it was; `got` says how
  // many arrived (fewer only when the file ends first). Not to be called
  // while a read_input is under way.
  virtual io_status read_at(std::uint64_t offset, char* into, std::size_t count,
                            std::size_t& got) = 0;
  // Whether the open file is the one that standard output writes to: read,
  // it would feed the list back into itself. Such a file may be opened
  // without the right to read it.
  virtual bool input_is_standard_output() = 0;
  // Closes the open file; does nothing when none is open.
  virtual void close_input() = 0;
  // A hint that the file at path is likely the next one opened: the system
  // may begin to bring its first bytes into memory meanwhile. Touches
  // nothing else of this object, so that another thread may call it while
  // the other calls go on; whatever goes wrong is left for open_input to
  // find.
  virtual void prepare(std::string_view path, std::size_t first_bytes) noexcept {
    static_cast<void>(path);
    static_cast<void>(first_bytes);
  }
};

// The platform's files: one object both searches and reads, because a tree
// search opens a file in the folder where it found it.
class input_files : public file_search, public input_reader {
 public:
  ~input_files() override = default;
};

// The folder part of a pattern: everything up to and including its last path
// separator, or empty when it has none; of a tree pattern, its base. Joined
// with a name from the search, it gives the path to open.
std::string_view folder_part(std::string_view pattern) noexcept;

// The operating system's own implementation.
std::unique_ptr<input_files> make_input_files();

}  // namespace addrsieve
