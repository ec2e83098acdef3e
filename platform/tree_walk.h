#pragma once
// The walk of a tree search ("**"), the same on every platform: depth
// first, each folder's files in the order its listing gives them, then its
// sub-folders in the order they were listed, each walked whole in turn.
// The platform lists the folders; this keeps the way through them, and the
// folders that could not be listed, to be named in the order met.

#include <cstddef>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "platform/status.h"

namespace addrsieve {

// path_text is the platform's text for paths (std::string, std::wstring).
template <class path_text>
class tree_walk {
 public:
  using separator_type = typename path_text::value_type;

  // Forgets the last walk, and the folders it could not list.
  void clear() {
    folders_.clear();
    unlisted_.clear();
  }
  // Begins at the base, whose listing has begun.
  void start() { folders_.assign(1, folder{}); }
  // The folder being listed, as its path below the base: empty for the
  // base itself, else ending in a separator.
  const path_text& below() const { return folders_.back().below; }
  bool at_base() const { return folders_.size() == 1; }
  // A sub-folder found in the listing of the folder being listed.
  void add_folder(path_text name) { folders_.back().folders.push_back(std::move(name)); }

  // Moves on to the next folder to list: calls start_listing(below) on
  // each in turn until one can be listed (true) or none is left (false).
  template <class listing_start>
  bool enter_next(separator_type separator, const listing_start& start_listing) {
    while (!folders_.empty()) {
      folder& last = folders_.back();
      if (last.entered == last.folders.size()) {
        folders_.pop_back();
        continue;
      }
      path_text below = last.below + last.folders[last.entered++] + separator;
      if (start_listing(below)) {
        folders_.push_back({std::move(below)});
        return true;
      }
    }
    return false;
  }

  // A folder that could not be listed, named by path, and why.
  void note_unlisted(std::string path, io_status why) {
    unlisted_.emplace_back(std::move(path), std::move(why));
  }
  // The first folder noted and not yet taken; false when there is none.
  bool take_unlisted(std::string& path, io_status& why) {
    if (unlisted_.empty()) return false;
    path = std::move(unlisted_.front().first);
    why = std::move(unlisted_.front().second);
    unlisted_.pop_front();
    return true;
  }

 private:
  // A folder on the way down: its path below the base, and the
  // sub-folders its listing found, entered in turn once it is done.
  struct folder {
    path_text below;
    std::vector<path_text> folders = {};
    std::size_t entered = 0;
  };

  std::vector<folder> folders_;  // from the base down to the one being listed
  std::deque<std::pair<std::string, io_status>> unlisted_;
};

}  // namespace addrsieve
