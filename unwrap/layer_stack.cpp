#include "unwrap/layer_stack.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>

#include "unwrap/gzip_source.h"
#include "unwrap/markup_text.h"
#include "unwrap/mime_parts.h"
#include "unwrap/pdf_text.h"
#include "unwrap/utf16_source.h"
#include "unwrap/zip_members.h"

namespace addrsieve {
namespace {

// What a piece's first bytes say it is.
enum class kind_of_bytes { gzip, zip, utf16_le, utf16_be, pdf, mail, other };

// The first bytes looked at: enough for every magic number and for markup.
constexpr std::size_t head_bytes = markup_head_bytes;

kind_of_bytes kind_of(std::string_view head) noexcept {
  if (head.size() < 2) return kind_of_bytes::other;
  const auto byte = [&head](std::size_t i) { return static_cast<unsigned char>(head[i]); };
  if (byte(0) == 0x1F && byte(1) == 0x8B) return kind_of_bytes::gzip;
  if (byte(0) == 0xFF && byte(1) == 0xFE) return kind_of_bytes::utf16_le;
  if (byte(0) == 0xFE && byte(1) == 0xFF) return kind_of_bytes::utf16_be;
  // A zip starts with its first member's local header, or, empty, with
  // the end of its central directory.
  if (head.substr(0, 4) == std::string_view("PK\x03\x04", 4) ||
      head.substr(0, 4) == std::string_view("PK\x05\x06", 4)) {
    return kind_of_bytes::zip;
  }
  if (looks_like_pdf(head)) return kind_of_bytes::pdf;
  if (looks_like_mail(head)) return kind_of_bytes::mail;
  return kind_of_bytes::other;
}

// A size as the budget's warning says it: "1 GiB", "64 KiB", "1500 bytes".
std::string size_text(std::uint64_t bytes) {
  if (bytes >= (std::uint64_t{1} << 30) && bytes % (std::uint64_t{1} << 30) == 0) {
    return std::to_string(bytes >> 30) + " GiB";
  }
  if (bytes >= (std::uint64_t{1} << 10) && bytes % (std::uint64_t{1} << 10) == 0) {
    return std::to_string(bytes >> 10) + " KiB";
  }
  return std::to_string(bytes) + " bytes";
}

std::string joined(const std::string& path, std::string_view name) {
  if (path.empty()) return std::string(name);
  std::string whole = path;
  whole.append(layer_stack::path_separator).append(name);
  return whole;
}

}  // namespace

// An open zip or mail and what it stands on.
struct layer_stack::container {
  std::string path;  // its own path within the input
  int depth = 0;     // layers above its own bytes, itself included
  // The layers its bytes come through, innermost first: they live as long
  // as it does.
  std::vector<std::unique_ptr<byte_source>> below;
  std::unique_ptr<zip_members> members;  // a zip's
  std::unique_ptr<mime_parts> parts;     // a mail's
  // The bytes it reads once, in order (nullptr: read at random): damage
  // after their end (a gzip stream's) is told when it ends.
  byte_source* read_in_order = nullptr;
};

// The input's own bytes, counted, and their first failure noted: the
// members' budget grows with the bytes read, and once the input itself
// cannot be read, no member of it can.
class layer_stack::counted_input final : public byte_source, public random_access {
 public:
  counted_input(byte_source& base, random_access* at_random) noexcept
      : base_(base), at_random_(at_random) {}

  io_status read(char* into, std::size_t count, std::size_t& got) override {
    io_status status = base_.read(into, count, got);
    return note(std::move(status), got);
  }
  io_status damage_after_end() const override { return base_.damage_after_end(); }
  std::uint64_t length() const noexcept override { return at_random_->length(); }
  io_status read_at(std::uint64_t offset, char* into, std::size_t count,
                    std::size_t& got) override {
    io_status status = at_random_->read_at(offset, into, count, got);
    return note(std::move(status), got);
  }

  std::uint64_t bytes_read() const noexcept { return bytes_read_; }
  bool failed() const noexcept { return failed_; }

 private:
  io_status note(io_status status, std::size_t got) {
    bytes_read_ += got;
    if (!status.ok) failed_ = true;
    return status;
  }

  byte_source& base_;
  random_access* at_random_;
  std::uint64_t bytes_read_ = 0;
  bool failed_ = false;
};

// A member's text, counted against the input's budget; the read that goes
// past it fails, and the input's zips are read no further.
class layer_stack::budget_source final : public byte_source {
 public:
  budget_source(byte_source& text, layer_stack& stack) noexcept : text_(text), stack_(stack) {}

  io_status read(char* into, std::size_t count, std::size_t& got) override {
    got = 0;
    if (stack_.budget_spent_) return over_budget();
    io_status status = text_.read(into, count, got);
    stack_.member_bytes_ += got;
    const member_budget& limit = stack_.budget_;
    const std::uint64_t budget = limit.bytes + limit.ratio * stack_.input_->bytes_read();
    if (stack_.member_bytes_ > budget) {
      // The bytes up to the budget are handed out; the rest is not read.
      const std::uint64_t over = stack_.member_bytes_ - budget;
      got -= static_cast<std::size_t>(std::min<std::uint64_t>(over, got));
      stack_.budget_spent_ = true;
      return over_budget();
    }
    return status;
  }
  io_status damage_after_end() const override { return text_.damage_after_end(); }

 private:
  io_status over_budget() const {
    const member_budget& limit = stack_.budget_;
    return io_status::failure("its members hold more than " + size_text(limit.bytes) + " plus " +
                              std::to_string(limit.ratio) +
                              " times the file's own bytes; the rest of the file is passed over");
  }

  byte_source& text_;
  layer_stack& stack_;
};

layer_stack::layer_stack(byte_source& base, random_access* at_random, member_budget budget)
    : input_(std::make_unique<counted_input>(base, at_random)),
      base_at_random_(at_random != nullptr ? input_.get() : nullptr),
      budget_(budget) {}

layer_stack::~layer_stack() {
  // The layers read the ones below them: the outer ones go first.
  drop_text();
  while (!containers_.empty()) containers_.pop_back();
}

byte_source& layer_stack::keep(std::unique_ptr<byte_source> source) {
  layers_.push_back(std::move(source));
  return *layers_.back();
}

void layer_stack::drop_text() {
  top_ = nullptr;
  text_is_file_ = false;
  while (!layers_.empty()) layers_.pop_back();
}

void layer_stack::problem(const std::string& path, io_status why) {
  unwrap_step step;
  step.what = unwrap_step::kind::problem;
  step.path = path;
  step.why = std::move(why);
  waiting_.push_back(std::move(step));
}

void layer_stack::open_piece(byte_source& bytes, random_access* at_random,
                             const std::string& path, bool size_known, std::uint64_t size,
                             int depth) {
  std::string head_bytes_read;
  std::string_view head;
  byte_source* source = &bytes;
  if (at_random != nullptr) {
    // Bytes that can be read again are looked at where they lie.
    head_bytes_read.resize(head_bytes);
    std::size_t got = 0;
    const io_status read = at_random->read_at(0, head_bytes_read.data(), head_bytes, got);
    if (!read.ok) {
      problem(path, read);
      return;
    }
    head_bytes_read.resize(got);
    head = head_bytes_read;
  } else {
    // Bytes read once keep their first ones to hand out again.
    auto sniffed = std::make_unique<sniffed_source>(bytes);
    const io_status read = sniffed->peek(head_bytes, head);
    source = &keep(std::move(sniffed));
    if (!read.ok) {
      // What came before the fault is still read, and the fault told.
      if (head.empty()) {
        problem(path, read);
        return;
      }
    }
  }

  const kind_of_bytes kind = kind_of(head);
  const bool layered = kind == kind_of_bytes::gzip || kind == kind_of_bytes::zip ||
                       kind == kind_of_bytes::pdf || kind == kind_of_bytes::mail;
  if (layered && depth >= max_layers) {
    problem(path, io_status::failure("it lies more than " + std::to_string(max_layers) +
                                     " layers deep; its bytes are read as they are"));
  } else if (kind == kind_of_bytes::gzip) {
    byte_source& text = keep(std::make_unique<gzip_source>(*source));
    open_piece(text, nullptr, path, size_known, size, depth + 1);
    return;
  } else if (kind == kind_of_bytes::zip || kind == kind_of_bytes::mail) {
    auto zip = std::make_unique<container>();
    zip->path = path;
    zip->depth = depth + 1;
    if (at_random == nullptr || kind == kind_of_bytes::mail) zip->read_in_order = source;
    if (kind == kind_of_bytes::mail) {
      zip->parts = mime_parts::in_order(*source);
    } else {
      zip->members = at_random != nullptr ? zip_members::by_directory(*at_random)
                                          : zip_members::in_order(*source);
    }
    zip->below = std::move(layers_);
    layers_.clear();
    containers_.push_back(std::move(zip));
    // A mail's own text goes on under its name; a zip's members get lines
    // of their own, after its line.
    if (!path.empty() && kind == kind_of_bytes::zip) {
      unwrap_step step;
      step.what = unwrap_step::kind::container;
      step.path = path;
      step.size_known = size_known;
      step.size = size;
      waiting_.push_back(std::move(step));
    }
    return;
  }

  unwrap_step step;
  step.path = path;
  step.size_known = size_known;
  step.size = size;
  byte_source* text = source;
  if (kind == kind_of_bytes::pdf && depth < max_layers) {
    // The text of a PDF is read as it comes: no markup.
    text = &keep(std::make_unique<pdf_text>(*source));
  } else if (kind == kind_of_bytes::utf16_le || kind == kind_of_bytes::utf16_be) {
    // The text after the byte-order mark, told markup or not by its own
    // first bytes.
    byte_source& decoded =
        keep(std::make_unique<utf16_source>(*source, kind == kind_of_bytes::utf16_be));
    auto sniffed = std::make_unique<sniffed_source>(decoded);
    std::string_view text_head;
    const io_status read = sniffed->peek(head_bytes, text_head);
    step.markup = read.ok && looks_like_markup(text_head);
    text = &keep(std::move(sniffed));
  } else if (kind != kind_of_bytes::pdf) {
    step.markup = looks_like_markup(head);
    text_is_file_ = depth == 0 && at_random != nullptr;
  }
  // A member's bytes count against the input's budget.
  if (!containers_.empty()) text = &keep(std::make_unique<budget_source>(*text, *this));
  top_ = text;
  waiting_.push_back(std::move(step));
}

void layer_stack::next_member() {
  container& zip = *containers_.back();
  if (budget_spent_ || input_->failed()) {
    // Nothing more of the input can be read: its zips end here.
    containers_.pop_back();
    return;
  }
  if (zip.parts != nullptr) {
    next_part(zip);
    return;
  }
  zip_member member;
  io_status why;
  const zip_members::step found = zip.members->next(member, why);
  if (found == zip_members::step::ended) {
    end_container(std::move(why));
    return;
  }
  const std::string path = joined(zip.path, member.name);
  if (found == zip_members::step::passed_over) {
    problem(path, std::move(why));
    return;
  }
  if (member.is_folder) return;
  open_piece(zip.members->text(), zip.members->text_at_random(), path, member.size_known,
             member.size, zip.depth);
}

void layer_stack::end_container(io_status why) {
  const container& ended = *containers_.back();
  if (why.ok && ended.read_in_order != nullptr) why = ended.read_in_order->damage_after_end();
  if (!why.ok) problem(ended.path, std::move(why));
  containers_.pop_back();
}

void layer_stack::next_part(container& mail) {
  mime_part part;
  io_status why;
  if (mail.parts->next(part, why) == mime_parts::step::ended) {
    end_container(std::move(why));
    return;
  }
  if (part.attachment) {
    // A decoded attachment is a file again: a PDF, a zip, markup, text.
    open_piece(mail.parts->text(), nullptr, joined(mail.path, part.name), false, 0, mail.depth);
    return;
  }
  // The mail's own text, under the mail's name.
  unwrap_step step;
  step.path = mail.path;
  step.continues = true;
  top_ = &keep(std::make_unique<budget_source>(mail.parts->text(), *this));
  waiting_.push_back(std::move(step));
}

bool layer_stack::next(unwrap_step& step) {
  if (!started_) {
    started_ = true;
    open_piece(*input_, base_at_random_, std::string(), false, 0, 0);
  } else if (waiting_.empty()) {
    // The text before has been read.
    drop_text();
  }
  while (waiting_.empty()) {
    if (containers_.empty()) return false;
    next_member();
  }
  step = std::move(waiting_.front());
  waiting_.pop_front();
  return true;
}

}  // namespace addrsieve
