#pragma once
// The text of markup (XML, XHTML, HTML): what a reader of the document
// sees, for addresses that the markup's bytes hide ("bob&#64;x.org",
// "bob<span>@</span>x.org", href="mailto:bob%40x.org").

#include <cstddef>
#include <string>
#include <string_view>

namespace addrsieve {

// How many first bytes looks_like_markup is given (fewer when the bytes are
// shorter).
inline constexpr std::size_t markup_head_bytes = 512;

// Whether bytes that start with head are markup: after an optional UTF-8
// byte-order mark and white space, "<?xml", "<!DOCTYPE" or "<html", in
// any case.
bool looks_like_markup(std::string_view head) noexcept;

// Turns markup into its text a piece at a time: the same bytes in any
// pieces give the same text. Memory is bounded whatever the bytes.
class markup_text {
 public:
  // Appends the text of the next bytes of the markup to out.
  void feed(std::string_view bytes, std::string& out);
  // At the end of the markup: appends whatever is still held.
  void finish(std::string& out);
};

}  // namespace addrsieve
