#include "app/command_line.h"

#include "app/text_ops.h"

namespace addrsieve {

command parse_command(const std::vector<std::string>& arguments) {
  static constexpr std::string_view strict_switch = "/strict";
  static constexpr std::string_view header_switch = "/headers";
  command result;
  for (const std::string& argument : arguments) {
    std::string text = argument;
    const auto take_switch = [&text](std::string_view name, bool& flag) {
      if (text.find(name) == std::string::npos) return;
      flag = true;
      text = remove_text(text, name);
    };
    take_switch(strict_switch, result.strict);
    take_switch(header_switch, result.headers_only);
    const std::string_view pattern = trim_any(trim_spaces(text), "\" ");
    if (!pattern.empty()) result.patterns.emplace_back(pattern);
  }
  return result;
}

}  // namespace addrsieve
