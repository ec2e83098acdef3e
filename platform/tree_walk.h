#pragma once
// The walk of a tree search ("**"), the same on every platform: depth
// first, each folder's files in the order its listing gives them, then its
// sub-folders in the order they were listed, each walked whole in turn.
// The platform lists the folders; this keeps the way through them, and the
// folders that could not be listed, to be named in the order met. Each
// folder may carry the platform's own data (folder_data): what its listing
// said of it, then what entering it gave (a descriptor); it is dropped with
// the folder once the walk has left it.

#include <cstddef>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "platform/status.h"

namespace addrsieve {

// What a platform keeps of each folder when it keeps nothing.
struct no_folder_data {};

// path_text is the platform's text for paths (std::string, std::wstring).
template <class path_text, class folder_data = no_folder_data>
class tree_walk {
 public:
  using separator_type = typename path_text::value_type;

  // Forgets the last walk, and the folders it could not list.
  void clear() {
    folders_.clear();
    unlisted_.clear();
  }
  // Begins at the base, whose listing has begun.
  void start(folder_data base = {}) {
    folders_.clear();
    folders_.push_back({path_text{}, std::move(base)});
  }
  // The folder being listed, as its path below the base: empty for the
  // base itself, else ending in a separator.
  const path_text& below() const { return folders_.back().below; }
  bool at_base() const { return folders_.size() == 1; }
  // How many folders lead from the base down to the one being listed, both
  // included: the level below the base (0 for the base) of the sub-folders
  // its listing finds. While start_listing runs, the folder being entered
  // is not counted yet: this is its level.
  std::size_t depth() const { return folders_.size(); }
  // A folder on the way from the base down to the one being listed, by its
  // level (0: the base): its path below the base, and its data.
  const path_text& below_at(std::size_t level) const { return folders_[level].below; }
  folder_data& data_at(std::size_t level) { return folders_[level].data; }
  // A sub-folder found in the listing of the folder being listed, with
  // what the listing said of it.
  void add_folder(path_text name, folder_data data = {}) {
    folders_.back().folders.push_back({std::move(name), std::move(data)});
  }

  // Moves on to the next folder to list: calls start_listing(below, data)
  // on each in turn, with the data its listing gave, until one can be
  // listed (true) or none is left (false). A folder left behind is dropped
  // with its data; one that is listed keeps what start_listing put in data.
  template <class listing_start>
  bool enter_next(separator_type separator, const listing_start& start_listing) {
    while (!folders_.empty()) {
      folder& last = folders_.back();
      if (last.entered == last.folders.size()) {
        folders_.pop_back();
        continue;
      }
      listed& next = last.folders[last.entered++];
      path_text below = last.below + next.name + separator;
      folder_data data = std::move(next.data);
      if (start_listing(static_cast<const path_text&>(below), data)) {
        folders_.push_back({std::move(below), std::move(data)});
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
  // A sub-folder as its parent's listing found it.
  struct listed {
    path_text name;
    folder_data data;
  };
  // A folder on the way down: its path below the base, its data, and the
  // sub-folders its listing found, entered in turn once it is done.
  struct folder {
    path_text below;
    folder_data data = {};
    std::vector<listed> folders = {};
    std::size_t entered = 0;
  };

  std::vector<folder> folders_;  // from the base down to the one being listed
  std::deque<std::pair<std::string, io_status>> unlisted_;
};

}  // namespace addrsieve
