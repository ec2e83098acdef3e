#pragma once
// Running a whole directory search, for the tests of both platforms' file
// services.

#include <algorithm>
#include <string>
#include <vector>

#include "platform/files.h"

namespace addrsieve::testing_support {

// Every name the search for pattern yields, sorted (a folder's own order is
// not defined).
inline std::vector<std::string> all_matches(input_files& files, const std::string& pattern) {
  std::vector<std::string> names;
  for (auto name = files.first_match(pattern); !name.empty(); name = files.next_match()) {
    names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace addrsieve::testing_support
