#include "unwrap/mime_parts.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace addrsieve {
namespace {

// Mail bytes read ahead at a time.
constexpr std::size_t buffer_bytes = std::size_t{64} << 10;
// How much of a line's start is looked at before the line is handed out:
// enough for "--", the longest boundary read, "--" and white space after.
constexpr std::size_t line_look = 1024;
// The longest boundary read; a multipart with a longer one is plain text.
constexpr std::size_t max_boundary = 256;
// Multiparts open at once; a deeper one is plain text.
constexpr std::size_t max_depth = 16;
// A header block held to be read; past it the rest is text, the part's
// type unknown.
constexpr std::size_t header_limit = std::size_t{64} << 10;
// An attachment's file name is cut to this many bytes.
constexpr std::size_t max_file_name = 255;

bool is_blank(char c) noexcept { return c == ' ' || c == '\t'; }

char lower(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether text is lower_word in any case.
bool same_word(std::string_view text, std::string_view lower_word) noexcept {
  if (text.size() != lower_word.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (lower(text[i]) != lower_word[i]) return false;
  }
  return true;
}

bool starts_with_word(std::string_view text, std::string_view lower_word) noexcept {
  return text.size() >= lower_word.size() &&
         same_word(text.substr(0, lower_word.size()), lower_word);
}

std::string_view trimmed(std::string_view text) noexcept {
  while (!text.empty() && (is_blank(text.front()) || text.front() == '\r')) text.remove_prefix(1);
  while (!text.empty() && (is_blank(text.back()) || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

int hex_value(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Each byte's value in base64, or -1.
constexpr std::array<signed char, 256> base64_values = [] {
  std::array<signed char, 256> values{};
  values.fill(-1);
  constexpr std::string_view alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < alphabet.size(); ++i) {
    values[static_cast<unsigned char>(alphabet[i])] = static_cast<signed char>(i);
  }
  return values;
}();

// A header field's name: printable ASCII but ':', at least one byte.
bool is_field_name(std::string_view name) noexcept {
  if (name.empty()) return false;
  for (const char c : name) {
    if (c < '!' || c > '~' || c == ':') return false;
  }
  return true;
}

// Calls found(name, value) for each parameter after a field's first value:
// "; name=value" or "; name="quoted value"" (quotes removed, a backslash
// taking the byte after it as it is).
template <typename Found>
void for_each_parameter(std::string_view field, Found found) {
  std::size_t at = field.find(';');
  while (at < field.size()) {
    ++at;
    std::size_t name_end = at;
    while (name_end < field.size() && field[name_end] != '=' && field[name_end] != ';') {
      ++name_end;
    }
    const std::string_view name = trimmed(field.substr(at, name_end - at));
    if (name_end == field.size() || field[name_end] == ';') {
      at = name_end;
      continue;
    }
    at = name_end + 1;
    while (at < field.size() && is_blank(field[at])) ++at;
    std::string value;
    if (at < field.size() && field[at] == '"') {
      for (++at; at < field.size() && field[at] != '"'; ++at) {
        if (field[at] == '\\' && at + 1 < field.size()) ++at;
        value += field[at];
      }
      at = std::min(field.find(';', at), field.size());
    } else {
      const std::size_t end = std::min(field.find(';', at), field.size());
      value = trimmed(field.substr(at, end - at));
      at = end;
    }
    found(name, std::move(value));
  }
}

// What a part's header block says of its body.
struct part_header {
  enum class encoding { other, base64, quoted_printable };

  bool multipart = false;
  bool message = false;  // message/rfc822: the body is a mail of its own
  std::string boundary;
  encoding transfer = encoding::other;
  std::string disposition_name;  // Content-Disposition's filename
  std::string type_name;         // Content-Type's name
  bool has_type = false;         // the first of each field counts
  bool has_encoding = false;
  bool has_disposition = false;

  // One field, unfolded: its name and what follows the ':'.
  void field(std::string_view name, std::string_view value) {
    if (same_word(name, "content-type") && !has_type) {
      has_type = true;
      const std::string_view type = trimmed(value.substr(0, value.find(';')));
      multipart = starts_with_word(type, "multipart/");
      message = same_word(type, "message/rfc822");
      for_each_parameter(value, [this](std::string_view parameter, std::string text) {
        if (same_word(parameter, "boundary") && boundary.empty()) boundary = std::move(text);
        if (same_word(parameter, "name") && type_name.empty()) type_name = std::move(text);
      });
    } else if (same_word(name, "content-transfer-encoding") && !has_encoding) {
      has_encoding = true;
      const std::string_view how = trimmed(value);
      if (same_word(how, "base64")) transfer = encoding::base64;
      if (same_word(how, "quoted-printable")) transfer = encoding::quoted_printable;
    } else if (same_word(name, "content-disposition") && !has_disposition) {
      has_disposition = true;
      for_each_parameter(value, [this](std::string_view parameter, std::string text) {
        if (same_word(parameter, "filename") && disposition_name.empty()) {
          disposition_name = std::move(text);
        }
      });
    }
  }

  // A boundary that can be looked for at a line's start.
  bool usable_boundary() const noexcept {
    return !boundary.empty() && boundary.size() <= max_boundary &&
           boundary.find_first_of("\r\n") == std::string::npos;
  }
};

// Reads the fields of a header block (up to its blank line), folded lines
// joined; only the fields that say what the body is are kept.
part_header read_header(std::string_view block) {
  part_header header;
  std::string_view name;
  std::string value;
  bool wanted = false;
  const auto finish = [&] {
    if (wanted) header.field(name, value);
    wanted = false;
  };
  while (!block.empty()) {
    const std::size_t end = block.find('\n');
    std::string_view line = block.substr(0, end);
    block.remove_prefix(end == std::string_view::npos ? block.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) break;
    if (is_blank(line.front())) {
      if (wanted) value += line;  // a folded field goes on
      continue;
    }
    finish();
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view field_name = line.substr(0, colon);
    while (!field_name.empty() && is_blank(field_name.back())) field_name.remove_suffix(1);
    if (!is_field_name(field_name)) continue;
    wanted = same_word(field_name, "content-type") ||
             same_word(field_name, "content-transfer-encoding") ||
             same_word(field_name, "content-disposition");
    if (wanted) {
      name = field_name;
      value.assign(line.substr(colon + 1));
    }
  }
  finish();
  return header;
}

// A file name as shown: cut to max_file_name bytes, not within a UTF-8
// sequence.
std::string shown_file_name(std::string name) {
  if (name.size() > max_file_name) {
    std::size_t cut = max_file_name;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    name.resize(cut);
  }
  return name;
}

// The mail read once, in order, a line at a time: at each line's start the
// first bytes are looked at (a boundary, an mbox "From " line, a blank
// line), then the line is handed out in runs as its body wants it.
class mail_reader final : public mime_parts {
 public:
  explicit mail_reader(byte_source& mail) : mail_(mail), buffer_(buffer_bytes), stretch_(*this) {}

  step next(mime_part& part, io_status& why) override;
  byte_source& text() override { return stretch_; }

 private:
  // The stretch next() last found, read through the reader.
  class stretch_source final : public byte_source {
   public:
    explicit stretch_source(mail_reader& reader) noexcept : reader_(reader) {}
    io_status read(char* into, std::size_t count, std::size_t& got) override {
      return reader_.produce(into, count, got);
    }

   private:
    mail_reader& reader_;
  };

  // What the reader is doing at the bytes before it.
  enum class mode : unsigned char {
    header,      // holding a header block
    held,        // handing out the header block held, then after_held_
    line_start,  // at a body line's start: looking at what it is
    text,        // within a line of text handed out as it is
    quoted,      // within a quoted-printable line
    base64,      // within a base64 line (an attachment's)
    verbatim,    // handing out verbatim_left_ bytes (a boundary line), then after_verbatim_
    done,        // at the mail's end
  };
  // How the body being read is written.
  enum class body : unsigned char { text, quoted, base64 };
  enum class header_end : unsigned char { blank_line, cut, too_long };

  std::size_t available() const noexcept { return end_ - begin_; }
  const char* at() const noexcept { return buffer_.data() + begin_; }
  std::string_view look() const noexcept { return {at(), std::min(available(), line_look)}; }
  void fill(std::size_t count);

  bool attachment_now() const noexcept {
    return body_ == body::base64 && (mode_ == mode::line_start || mode_ == mode::base64);
  }
  bool more();
  io_status produce(char* into, std::size_t count, std::size_t& got);
  void step(char* into, std::size_t count, std::size_t& got);

  // What a line's start says of a boundary: none, one (its level, the
  // line's length, whether it closes the multipart), or not known: the
  // line could still be one when a failure of the mail cut it.
  enum class boundary : unsigned char { none, line, cut_short };
  boundary boundary_line(std::size_t& level, std::size_t& length, bool& closing);
  bool cut_line(std::string_view line) const noexcept;
  void begin_message();
  void read_header_line();
  void end_headers(header_end how);
  void at_line_start();
  void end_of_mail();
  void fail_here();
  void copy_text(char* into, std::size_t room, std::size_t& got);
  void decode_quoted(char* into, std::size_t room, std::size_t& got);
  void decode_base64(char* into, std::size_t room, std::size_t& got);
  void flush_quantum() noexcept;

  byte_source& mail_;
  std::vector<char> buffer_;  // [begin_, end_) read and not yet taken
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  bool mail_ended_ = false;  // no bytes after those in the buffer
  io_status failure_;        // why the mail's bytes stopped, when they failed
  bool fault_ = false;       // the reader has come to that failure

  mode mode_ = mode::header;
  mode after_held_ = mode::line_start;
  mode after_verbatim_ = mode::line_start;
  body body_ = body::text;
  std::string held_;  // a header block, held until its end is known
  std::size_t held_used_ = 0;
  std::size_t verbatim_left_ = 0;
  bool header_line_start_ = true;
  bool after_blank_ = false;    // the line before was blank
  std::size_t soft_break_ = 0;  // the line end a soft line break just took out (1 or 2 bytes)
  bool first_line_ = true;
  bool mbox_ = false;  // the mail starts with "From ": "From " lines after blank ones part messages
  std::vector<std::string> boundaries_;  // of the multiparts open, outermost first
  unsigned long part_count_ = 0;         // the message's bodies so far
  std::string name_;                     // the base64 body's

  // Base64 characters of a quantum not yet whole, and decoded bytes that
  // did not fit the last read.
  std::uint32_t quantum_ = 0;
  int quantum_chars_ = 0;
  char pending_[3] = {};
  std::size_t pending_used_ = 0;
  std::size_t pending_size_ = 0;

  stretch_source stretch_;
  bool started_ = false;
  bool stretch_attachment_ = false;
  bool stretch_failed_ = false;
  bool ended_ = false;
  io_status ending_;  // why the mail ended, once it has
};

void mail_reader::fill(std::size_t count) {
  if (available() >= count || mail_ended_) return;
  if (begin_ > 0) {
    std::memmove(buffer_.data(), at(), available());
    end_ -= begin_;
    begin_ = 0;
  }
  while (end_ < count && !mail_ended_) {
    std::size_t got = 0;
    const io_status status = mail_.read(buffer_.data() + end_, buffer_.size() - end_, got);
    end_ += std::min(got, buffer_.size() - end_);
    if (!status.ok) {
      failure_ = status;
      mail_ended_ = true;
    } else if (got == 0) {
      mail_ended_ = true;
    }
  }
}

mime_parts::step mail_reader::next(mime_part& part, io_status& why) {
  if (!ended_) {
    if (started_ && !stretch_failed_) {
      // What is left of the stretch before is passed over.
      char scratch[4096];
      std::size_t got = sizeof scratch;
      while (got == sizeof scratch) {
        if (!produce(scratch, sizeof scratch, got).ok) break;
      }
    }
    started_ = true;
    if (stretch_failed_ || !more()) {
      ended_ = true;
      ending_ = failure_;
    }
  }
  part = mime_part{};
  if (ended_) {
    why = ending_;
    return step::ended;
  }
  why = io_status::success();
  stretch_attachment_ = attachment_now();
  part.attachment = stretch_attachment_;
  if (part.attachment) part.name = name_;
  return step::part;
}

bool mail_reader::more() {
  if (fault_) return false;
  switch (mode_) {
    case mode::done:
      return false;
    case mode::held:
    case mode::verbatim:
      return true;
    default:
      break;
  }
  // A base64 body has begun: it is a stretch, even when empty.
  if (attachment_now() || (mode_ == mode::header && !held_.empty())) return true;
  fill(1);
  if (available() > 0) return true;
  mode_ = mode::done;
  fault_ = !failure_.ok;
  return false;
}

io_status mail_reader::produce(char* into, std::size_t count, std::size_t& got) {
  got = 0;
  if (stretch_failed_) return failure_;
  if (!started_) return io_status::success();  // no stretch found yet
  while (got < count) {
    if (pending_used_ < pending_size_) {
      into[got++] = pending_[pending_used_++];
      continue;
    }
    if (fault_) {
      // The text before the failure is out; the stretch stops there.
      stretch_failed_ = true;
      return failure_;
    }
    if (mode_ == mode::done || attachment_now() != stretch_attachment_) break;
    step(into, count, got);
  }
  return io_status::success();
}

void mail_reader::step(char* into, std::size_t count, std::size_t& got) {
  switch (mode_) {
    case mode::header:
      read_header_line();
      break;
    case mode::held: {
      const std::size_t n = std::min(count - got, held_.size() - held_used_);
      std::memcpy(into + got, held_.data() + held_used_, n);
      got += n;
      held_used_ += n;
      if (held_used_ == held_.size()) {
        held_.clear();
        held_used_ = 0;
        mode_ = after_held_;
      }
      break;
    }
    case mode::line_start:
      at_line_start();
      break;
    case mode::text:
      copy_text(into, count - got, got);
      break;
    case mode::quoted:
      decode_quoted(into, count - got, got);
      break;
    case mode::base64:
      decode_base64(into, count - got, got);
      break;
    case mode::verbatim: {
      // The line was looked at whole: its bytes are in the buffer.
      const std::size_t n = std::min({count - got, verbatim_left_, available()});
      std::memcpy(into + got, at(), n);
      got += n;
      begin_ += n;
      verbatim_left_ -= n;
      if (verbatim_left_ == 0 || n == 0) mode_ = after_verbatim_;
      break;
    }
    case mode::done:
      break;
  }
}

mail_reader::boundary mail_reader::boundary_line(std::size_t& level, std::size_t& length,
                                                 bool& closing) {
  fill(line_look);
  const std::string_view line = look();
  // A line cut by a failure of the mail: what it would have been may not
  // be known.
  const bool cut = cut_line(line);
  if (line.size() < 2 || line[0] != '-' || line[1] != '-') {
    return cut && line == "-" ? boundary::cut_short : boundary::none;
  }
  bool undecided = false;
  // The innermost first: an inner boundary may start with an outer one.
  for (level = boundaries_.size(); level-- > 0;) {
    const std::string& name = boundaries_[level];
    const std::size_t compared = std::min(line.size() - 2, name.size());
    if (line.compare(2, compared, name, 0, compared) != 0) continue;
    if (compared < name.size()) {
      undecided = undecided || cut;
      continue;
    }
    std::size_t i = 2 + name.size();
    closing = line.size() >= i + 2 && line[i] == '-' && line[i + 1] == '-';
    if (closing) i += 2;
    if (cut && line.size() == i + 1 && line[i] == '-') undecided = true;
    while (i < line.size() && (is_blank(line[i]) || line[i] == '\r')) ++i;
    if (i < line.size()) {
      if (line[i] != '\n') continue;
      length = i + 1;
    } else if (mail_ended_ && failure_.ok && available() < line_look) {
      length = i;  // the mail ends on this line
    } else {
      undecided = undecided || cut;
      continue;  // white space past what is looked at: no boundary line
    }
    return boundary::line;
  }
  return undecided ? boundary::cut_short : boundary::none;
}

bool mail_reader::cut_line(std::string_view line) const noexcept {
  return !failure_.ok && available() < line_look &&
         std::memchr(line.data(), '\n', line.size()) == nullptr;
}

void mail_reader::begin_message() {
  boundaries_.clear();
  part_count_ = 0;
  body_ = body::text;
  held_.clear();
  held_used_ = 0;
  header_line_start_ = true;
  mode_ = mode::header;
}

void mail_reader::read_header_line() {
  if (header_line_start_) {
    fill(line_look);
    if (available() == 0) return end_headers(header_end::cut);
    const std::string_view line = look();
    if (first_line_) {
      first_line_ = false;
      mbox_ = line.substr(0, 5) == "From ";
    }
    const bool crlf = line.size() >= 2 && line[0] == '\r' && line[1] == '\n';
    if (line[0] == '\n' || crlf || (line == "\r" && failure_.ok)) {
      held_.append(line.data(), crlf ? 2 : 1);
      begin_ += crlf ? 2 : 1;
      return end_headers(header_end::blank_line);
    }
    std::size_t level = 0;
    std::size_t length = 0;
    bool closing = false;
    // A part cut short by a boundary has no body; the line is read as one.
    if (!boundaries_.empty() && boundary_line(level, length, closing) == boundary::line) {
      return end_headers(header_end::cut);
    }
    header_line_start_ = false;
  }
  fill(1);
  if (available() == 0) return end_headers(header_end::cut);
  const auto* const line_end = static_cast<const char*>(std::memchr(at(), '\n', available()));
  std::size_t take =
      line_end != nullptr ? static_cast<std::size_t>(line_end - at()) + 1 : available();
  const bool whole_line = line_end != nullptr && take <= header_limit - held_.size();
  take = std::min(take, header_limit - held_.size());
  held_.append(at(), take);
  begin_ += take;
  header_line_start_ = whole_line;
  if (held_.size() >= header_limit) end_headers(header_end::too_long);
}

void mail_reader::end_headers(header_end how) {
  body_ = body::text;
  after_held_ = mode::line_start;
  after_blank_ = how == header_end::blank_line;
  if (how == header_end::blank_line) {
    const part_header header = read_header(held_);
    if (header.transfer == part_header::encoding::base64) {
      // Whatever the type says, the body is base64 (a multipart may not be).
      name_ = std::to_string(++part_count_);
      std::string file_name =
          !header.disposition_name.empty() ? header.disposition_name : header.type_name;
      if (!file_name.empty()) name_ += " " + shown_file_name(std::move(file_name));
      body_ = body::base64;
      quantum_ = 0;
      quantum_chars_ = 0;
    } else if (header.multipart && header.usable_boundary() && boundaries_.size() < max_depth) {
      boundaries_.push_back(header.boundary);
    } else if (header.message && header.transfer == part_header::encoding::other) {
      // A mail inside (forwarded): its own header block follows, its
      // bodies numbered on among this message's.
      after_held_ = mode::header;
    } else {
      ++part_count_;
      if (header.transfer == part_header::encoding::quoted_printable) body_ = body::quoted;
    }
  } else if (how == header_end::too_long) {
    ++part_count_;  // a body of a type not known, read as text
    if (!header_line_start_) after_held_ = mode::text;
  }
  header_line_start_ = true;
  held_used_ = 0;
  mode_ = held_.empty() ? after_held_ : mode::held;
}

void mail_reader::at_line_start() {
  fill(2);
  if (available() == 0) return end_of_mail();
  const char first = *at();
  const bool was_blank = after_blank_;
  const std::size_t soft_break = soft_break_;
  soft_break_ = 0;
  after_blank_ = first == '\n' || (first == '\r' && (available() == 1 || at()[1] == '\n'));
  if (first == '-' && !boundaries_.empty()) {
    std::size_t level = 0;
    std::size_t length = 0;
    bool closing = false;
    const boundary found = boundary_line(level, length, closing);
    // Base64 cut short where a boundary might be, or a soft line break
    // before such a line: the bytes up to there are all that is known (as
    // text, the line itself is the same either way).
    if (found == boundary::cut_short && (body_ == body::base64 || soft_break > 0)) {
      return fail_here();
    }
    if (found == boundary::line) {
      if (body_ == body::base64) flush_quantum();
      if (soft_break > 0) {
        // A quoted-printable body's last line ends in a soft break: its
        // line end is handed out, not to join the text to the boundary.
        std::memcpy(pending_, soft_break == 2 ? "\r\n" : "\n", soft_break);
        pending_size_ = soft_break;
        pending_used_ = 0;
      }
      body_ = body::text;
      boundaries_.resize(level + 1);
      if (closing) boundaries_.pop_back();
      verbatim_left_ = length;
      after_verbatim_ = closing ? mode::line_start : mode::header;
      mode_ = mode::verbatim;
      after_blank_ = false;
      return;
    }
  }
  if (first == 'F' && (was_blank || body_ == body::base64)) {
    fill(5);
    const std::string_view start(at(), std::min<std::size_t>(available(), 5));
    if (body_ == body::base64 && start.size() < 5 && cut_line(start) &&
        std::string_view("From ").substr(0, start.size()) == start) {
      return fail_here();
    }
    if (start == "From ") {
      // No base64 has such a line: the body ends before it.
      const bool base64_cut = body_ == body::base64;
      if (base64_cut) {
        flush_quantum();
        body_ = body::text;
      }
      // An mbox's next message, when no multipart is open (or, in an mbox,
      // whatever is open: one cut short does not swallow the rest).
      if ((was_blank || base64_cut) && (mbox_ || boundaries_.empty())) {
        after_blank_ = false;
        return begin_message();
      }
    }
  }
  switch (body_) {
    case body::text:
      mode_ = mode::text;
      break;
    case body::quoted:
      mode_ = mode::quoted;
      break;
    case body::base64:
      mode_ = mode::base64;
      break;
  }
}

void mail_reader::end_of_mail() {
  if (!failure_.ok) return fail_here();
  if (body_ == body::base64) flush_quantum();
  body_ = body::text;
  mode_ = mode::done;
}

void mail_reader::fail_here() {
  // Base64 characters of a quantum cut short are dropped: the bytes handed
  // out are those the mail would have given had it gone on.
  quantum_ = 0;
  quantum_chars_ = 0;
  body_ = body::text;
  mode_ = mode::done;
  fault_ = true;
}

void mail_reader::copy_text(char* into, std::size_t room, std::size_t& got) {
  fill(1);
  if (available() == 0) {
    mode_ = mode::line_start;
    return;
  }
  // Lines in a run, as long as the next one starts with nothing to look at.
  const char* const from = at();
  const std::size_t run = std::min(available(), room);
  std::size_t taken = 0;
  bool line_ended = false;
  while (taken < run) {
    const auto* const line_end =
        static_cast<const char*>(std::memchr(from + taken, '\n', run - taken));
    if (line_end == nullptr) {
      taken = run;
      break;
    }
    taken = static_cast<std::size_t>(line_end - from) + 1;
    const char next = taken < run ? from[taken] : '\n';
    if (next == '\n' || next == '\r' || next == '-' || next == 'F') {
      line_ended = true;
      break;
    }
    after_blank_ = false;
  }
  std::memcpy(into + got, from, taken);
  got += taken;
  begin_ += taken;
  if (line_ended) mode_ = mode::line_start;
}

void mail_reader::decode_quoted(char* into, std::size_t room, std::size_t& got) {
  fill(1);
  if (available() == 0) {
    mode_ = mode::line_start;
    return;
  }
  const char* from = at();
  const std::size_t run = std::min(available(), room);
  const auto* const line_end = static_cast<const char*>(std::memchr(from, '\n', run));
  const std::size_t line = line_end != nullptr ? static_cast<std::size_t>(line_end - from) : run;
  const auto* const escape = static_cast<const char*>(std::memchr(from, '=', line));
  if (escape == nullptr || escape > from) {
    const std::size_t plain = escape != nullptr     ? static_cast<std::size_t>(escape - from)
                              : line_end != nullptr ? line + 1
                                                    : run;
    std::memcpy(into + got, from, plain);
    got += plain;
    begin_ += plain;
    if (escape == nullptr && line_end != nullptr) mode_ = mode::line_start;
    return;
  }
  // At "=": a soft line break, an escaped byte, or "=" as it is.
  fill(3);
  from = at();
  const std::size_t have = available();
  // Cut by a failure where an escape might be: the text stops before it.
  if (have < 3 && !failure_.ok && (have == 1 || from[1] == '\r' || hex_value(from[1]) >= 0)) {
    return fail_here();
  }
  if (have >= 2 && from[1] == '\n') {
    begin_ += 2;
    soft_break_ = 1;
    mode_ = mode::line_start;
  } else if (have >= 3 && from[1] == '\r' && from[2] == '\n') {
    begin_ += 3;
    soft_break_ = 2;
    mode_ = mode::line_start;
  } else if (have >= 3 && hex_value(from[1]) >= 0 && hex_value(from[2]) >= 0) {
    into[got++] = static_cast<char>(hex_value(from[1]) << 4 | hex_value(from[2]));
    begin_ += 3;
  } else {
    into[got++] = '=';
    begin_ += 1;
  }
}

void mail_reader::flush_quantum() noexcept {
  // Two characters give a byte, three give two; one alone gives none.
  if (quantum_chars_ == 2) {
    pending_[0] = static_cast<char>(quantum_ >> 4);
    pending_size_ = 1;
    pending_used_ = 0;
  } else if (quantum_chars_ == 3) {
    pending_[0] = static_cast<char>(quantum_ >> 10);
    pending_[1] = static_cast<char>(quantum_ >> 2);
    pending_size_ = 2;
    pending_used_ = 0;
  }
  quantum_ = 0;
  quantum_chars_ = 0;
}

void mail_reader::decode_base64(char* into, std::size_t room, std::size_t& got) {
  fill(1);
  if (available() == 0) {
    mode_ = mode::line_start;
    return;
  }
  const auto* const from = reinterpret_cast<const unsigned char*>(at());
  const auto* const line_end =
      static_cast<const unsigned char*>(std::memchr(from, '\n', available()));
  const std::size_t line =
      line_end != nullptr ? static_cast<std::size_t>(line_end - from) : available();
  std::size_t i = 0;
  while (i < line) {
    const unsigned char c = from[i++];
    const int value = base64_values[c];
    if (value >= 0) {
      quantum_ = quantum_ << 6 | static_cast<std::uint32_t>(value);
      if (++quantum_chars_ < 4) continue;
      const char bytes[3] = {static_cast<char>(quantum_ >> 16), static_cast<char>(quantum_ >> 8),
                             static_cast<char>(quantum_)};
      quantum_ = 0;
      quantum_chars_ = 0;
      if (room >= 3) {
        std::memcpy(into + got, bytes, 3);
        got += 3;
        room -= 3;
        continue;
      }
      std::memcpy(pending_, bytes, 3);
      pending_size_ = 3;
      pending_used_ = 0;
      break;
    }
    if (c == '=') {
      // Padding ends the quantum; base64 may follow (bodies joined).
      flush_quantum();
      if (pending_size_ > pending_used_) break;
    }
    // Anything else (white space, other bytes) is passed over.
  }
  begin_ += i;
  if (i == line && line_end != nullptr) {
    begin_ += 1;
    mode_ = mode::line_start;
  }
}

}  // namespace

bool looks_like_mail(std::string_view head) noexcept {
  if (head.substr(0, 5) == "From ") return true;
  const std::size_t colon = head.find(':');
  return colon != std::string_view::npos && is_field_name(head.substr(0, colon));
}

std::unique_ptr<mime_parts> mime_parts::in_order(byte_source& mail) {
  return std::make_unique<mail_reader>(mail);
}

}  // namespace addrsieve
