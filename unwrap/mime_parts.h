#pragma once
// The parts of a mail message (or of an mbox of them): the text of the
// mail as it is, with quoted-printable bodies decoded in place, and each
// base64 body decoded as a part of its own (an attachment: a PDF, a zip,
// a picture, any text).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "unwrap/byte_source.h"

namespace addrsieve {

// Whether bytes that start with head are mail: their first line is a
// header field ("Name: value", a name of printable ASCII but ':', no
// space) or an mbox "From " line.
bool looks_like_mail(std::string_view head) noexcept;

// One stretch of a message, as next() hands it out.
struct mime_part {
  // A base64 body decoded (true), or the mail's own text between such
  // bodies (false): headers, boundaries, and the other bodies, those in
  // quoted-printable decoded.
  bool attachment = false;
  // An attachment's name as shown: its number among the message's parts
  // (1 for the first body part after the message's headers), then its
  // file name when the part has one (Content-Disposition filename, or
  // Content-Type name; RFC 2047/2231 encodings need not be undone):
  // "2 report.pdf", or "3".
  std::string name;
};

class mime_parts {
 public:
  enum class step {
    part,   // a stretch to read: text() gives its bytes
    ended,  // no more; why says how the mail ended (a failure of the bytes)
  };

  // mail must outlive this. Throws std::bad_alloc when memory is short.
  static std::unique_ptr<mime_parts> in_order(byte_source& mail);

  virtual ~mime_parts() = default;

  // Steps to the next stretch, passing over what is left of the one before.
  virtual step next(mime_part& part, io_status& why) = 0;
  // Its bytes: fewer than asked only at its end, or with a failure.
  virtual byte_source& text() = 0;
};

}  // namespace addrsieve
