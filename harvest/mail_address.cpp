#include "harvest/mail_address.h"

#include <algorithm>

namespace addrsieve {
namespace {

constexpr std::size_t longest_label = 63;

bool is_letter(char c) noexcept {
  return static_cast<unsigned char>(static_cast<unsigned char>(c | 0x20) - 'a') < 26;
}

bool is_digit(char c) noexcept { return static_cast<unsigned char>(c - '0') < 10; }

bool is_stop_or_hyphen(char c) noexcept { return c == '.' || c == '-'; }

// A host name label: 1 to 63 letters, digits and hyphens, with a letter or
// digit at each end.
bool is_label(std::string_view label) noexcept {
  return !label.empty() && label.size() <= longest_label && label.front() != '-' &&
         label.back() != '-' &&
         std::all_of(label.begin(), label.end(),
                     [](char c) { return is_letter(c) || is_digit(c) || c == '-'; });
}

// The last label: letters only, at least two of them, or an
// internationalised name in its ASCII form ("xn--" and the encoded rest).
bool is_top_label(std::string_view label) noexcept {
  if (!is_label(label)) return false;
  if (label.size() > 4 && (label[0] | 0x20) == 'x' && (label[1] | 0x20) == 'n' &&
      label[2] == '-' && label[3] == '-') {
    return true;
  }
  return label.size() >= 2 && std::all_of(label.begin(), label.end(), is_letter);
}

bool is_mail_domain(std::string_view domain) noexcept {
  std::size_t labels = 1;
  for (std::size_t stop = domain.find('.'); stop != std::string_view::npos;
       stop = domain.find('.')) {
    if (!is_label(domain.substr(0, stop))) return false;
    domain.remove_prefix(stop + 1);
    ++labels;
  }
  return labels >= 2 && is_top_label(domain);
}

}  // namespace

std::string_view trim_stops_and_hyphens(std::string_view run) noexcept {
  while (!run.empty() && is_stop_or_hyphen(run.front())) run.remove_prefix(1);
  while (!run.empty() && is_stop_or_hyphen(run.back())) run.remove_suffix(1);
  return run;
}

bool is_mail_local_part(std::string_view local) noexcept {
  return !local.empty() && local.size() <= longest_local_part &&
         local.find("..") == std::string_view::npos &&
         std::any_of(local.begin(), local.end(), [](char c) { return c != '.' && !is_digit(c); });
}

bool is_mail_address(std::string_view candidate) noexcept {
  if (candidate.size() > longest_mail_address) return false;
  const std::size_t at = candidate.find('@');
  if (at == std::string_view::npos || candidate.find('@', at + 1) != std::string_view::npos) {
    return false;
  }
  return is_mail_local_part(candidate.substr(0, at)) && is_mail_domain(candidate.substr(at + 1));
}

}  // namespace addrsieve
