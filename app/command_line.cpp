#include "app/command_line.h"

#include "app/text_ops.h"

namespace addrsieve {

command parse_command(const std::vector<std::string>& arguments) {
  static constexpr std::string_view header_switch = "/headers";
  command result;
  for (const std::string& argument : arguments) {
    std::string text = argument;
    if (text.find(header_switch) != std::string::npos) {
      result.headers_only = true;
      text = remove_text(text, header_switch);
    }
    const std::string_view pattern = trim_any(trim_spaces(text), "\" ");
    if (!pattern.empty()) result.patterns.emplace_back(pattern);
  }
  return result;
}

}  // namespace addrsieve
