#pragma once
// What "/decode" makes of one input: the texts it holds, found by their
// first bytes and opened layer by layer (gzip, zip, UTF-16) to a bounded
// depth, each named by its path within the input.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "unwrap/byte_source.h"

namespace addrsieve {

class zip_members;

// The most layers opened one inside the other (a zip in a gzip counts
// two; so do a PDF or a mail); one found below that is read as its bytes,
// with a warning.
inline constexpr int max_layers = 4;
// The bytes that the members of one input's zips may give, in all: this
// much, plus max_inflate_budget_ratio times the input's own bytes read so
// far. Each member is held to its own ratio (zip_members.h); this bounds
// what nesting multiplies.
inline constexpr std::uint64_t member_budget_bytes = std::uint64_t{1} << 30;
inline constexpr std::uint64_t member_budget_ratio = 1000;

struct member_budget {
  std::uint64_t bytes = member_budget_bytes;
  std::uint64_t ratio = member_budget_ratio;
};

// One step through an input.
struct unwrap_step {
  enum class kind {
    text,       // a text to scan: layer_stack::text()
    container,  // a member that is itself a zip: its members follow
    problem,    // something passed over, or damage: why
  };
  kind what = kind::text;
  // The path within the input: member names joined by " > ", empty for
  // the input's own bytes (or the text a gzip input holds).
  std::string path;
  // The bytes the member holds, as its zip states them.
  bool size_known = false;
  std::uint64_t size = 0;
  // A text that is markup, to be read as its text as well as its bytes.
  bool markup = false;
  // A text that goes on with the one before under the same path (a mail's
  // own text after an attachment): no new line names it.
  bool continues = false;
  io_status why;  // a problem's
};

class layer_stack {
 public:
  // The separator between the names of a path.
  static constexpr std::string_view path_separator = " > ";

  // base: the input's bytes in order, from its start. at_random: the same
  // bytes at any offset, or nullptr when they can be read only once.
  // Both must outlive this. budget: what the members may give in all.
  layer_stack(byte_source& base, random_access* at_random, member_budget budget = {});
  layer_stack(const layer_stack&) = delete;
  layer_stack& operator=(const layer_stack&) = delete;
  ~layer_stack();

  // The next step, false once the input has nothing more. After a text,
  // call once its reading has ended (at its end, or a failure). Throws
  // std::bad_alloc when memory for a layer cannot be had.
  bool next(unwrap_step& step);

  // Whether the last step named a text, whose bytes text() reads.
  bool has_text() const noexcept { return top_ != nullptr; }
  byte_source& text() noexcept { return *top_; }
  // Whether that text is the input's bytes undecoded, read from at_random:
  // the caller may read it as the file it is (its length and reads at an
  // offset).
  bool text_is_file() const noexcept { return text_is_file_; }

 private:
  struct container;
  class counted_input;
  class budget_source;

  // Looks at the bytes of a piece (the input, or a member) and stacks the
  // layers it needs, at `depth` layers down; queues the steps it makes.
  void open_piece(byte_source& bytes, random_access* at_random, const std::string& path,
                  bool size_known, std::uint64_t size, int depth);
  // Steps through the innermost open zip or mail; queues what it finds.
  void next_member();
  void next_part(container& mail);
  // Closes the innermost zip or mail, telling why it ended when that was
  // no clean end.
  void end_container(io_status why);
  void drop_text();
  void problem(const std::string& path, io_status why);
  // Owns a source for as long as the text it serves.
  byte_source& keep(std::unique_ptr<byte_source> source);

  std::unique_ptr<counted_input> input_;
  random_access* base_at_random_;  // input_, when it can be read at random
  bool started_ = false;
  const member_budget budget_;
  std::uint64_t member_bytes_ = 0;  // the bytes members have given
  bool budget_spent_ = false;
  std::vector<std::unique_ptr<container>> containers_;  // innermost last
  // The current text's layers, innermost first, and its top.
  std::vector<std::unique_ptr<byte_source>> layers_;
  byte_source* top_ = nullptr;
  bool text_is_file_ = false;
  std::deque<unwrap_step> waiting_;
};

}  // namespace addrsieve
