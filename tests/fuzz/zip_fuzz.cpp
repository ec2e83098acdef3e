// Fuzz target for the zip reader: any bytes, or zips built from fuzzed
// members and then changed or cut, each read by its central directory and
// in order, in reads of two sizes and with members left half read. It must
// never crash, hang or read past the bytes; the read size must not change
// what comes out; and a zip built whole gives back every member's bytes.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "unwrap/zip_members.h"
#include "zip_support.h"

namespace {

using addrsieve::io_status;
using addrsieve::zip_member;
using addrsieve::zip_members;
using addrsieve::testing_support::string_access;
using addrsieve::testing_support::string_source;
using addrsieve::testing_support::zip_entry;
using addrsieve::testing_support::zip_writer;

void fail(const char* what) {
  std::fprintf(stderr, "zip: %s\n", what);
  std::abort();
}

struct member_read {
  zip_members::step kind;
  std::string name;
  std::string text;
  std::string reason;  // why it was passed over, or its read failed
};

struct zip_read {
  std::vector<member_read> members;
  std::string end;
};

// Reads every member in reads of `chunk` bytes: to its end, or when `part`
// is not npos only its first `part` bytes at most.
zip_read read_all(zip_members& zip, std::size_t chunk, std::size_t part) {
  zip_read out;
  std::vector<char> buffer(chunk);
  for (std::size_t count = 0;; ++count) {
    if (count > addrsieve::zip_max_members + 1) fail("the members do not end");
    member_read m;
    zip_member member;
    io_status why;
    m.kind = zip.next(member, why);
    m.reason = why.reason;
    if (m.kind == zip_members::step::ended) {
      out.end = why.reason;
      if (zip.next(member, why) != zip_members::step::ended) fail("an ended zip goes on");
      return out;
    }
    if (!why.ok && m.kind == zip_members::step::member) fail("a member comes with a failure");
    m.name = member.name;
    for (std::size_t reads = 0;; ++reads) {
      if (reads > (std::size_t{1} << 24)) fail("the reads do not end");
      const std::size_t ask = std::min(chunk, part - std::min(part, m.text.size()));
      if (ask == 0) break;
      std::size_t got = 0;
      const io_status status = zip.text().read(buffer.data(), ask, got);
      if (got > ask) fail("a read gave more than asked");
      m.text.append(buffer.data(), got);
      if (m.text.size() > (std::size_t{64} << 20)) fail("a member's text does not end");
      if (!status.ok) m.reason = status.reason;
      if (!status.ok || got < ask) break;
    }
    if (m.kind == zip_members::step::passed_over && !m.text.empty()) {
      fail("a member passed over has bytes");
    }
    out.members.push_back(std::move(m));
  }
}

enum class way { by_directory, in_order };

zip_read read_zip(const std::string& bytes, way how, std::size_t chunk, std::size_t part) {
  string_access at_random(bytes);
  string_source in_order(bytes);
  const std::unique_ptr<zip_members> zip = how == way::by_directory
                                               ? zip_members::by_directory(at_random)
                                               : zip_members::in_order(in_order);
  return read_all(*zip, chunk, part);
}

bool same_members(const zip_read& a, const zip_read& b) {
  if (a.members.size() != b.members.size()) return false;
  for (std::size_t i = 0; i < a.members.size(); ++i) {
    if (a.members[i].kind != b.members[i].kind || a.members[i].name != b.members[i].name) {
      return false;
    }
  }
  return true;
}

bool same_reading(const zip_read& a, const zip_read& b) {
  if (!same_members(a, b) || a.end != b.end) return false;
  for (std::size_t i = 0; i < a.members.size(); ++i) {
    if (a.members[i].text != b.members[i].text || a.members[i].reason != b.members[i].reason) {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const bool build = input.ConsumeBool();
  const std::size_t small_chunk = input.ConsumeIntegralInRange<std::size_t>(1, 4096);
  const std::size_t large_chunk = input.ConsumeIntegralInRange<std::size_t>(4096, 1 << 20);
  const std::size_t part = input.ConsumeIntegralInRange<std::size_t>(0, 5000);
  std::string bytes;
  std::vector<zip_entry> entries;
  bool whole = false;
  if (build) {
    const bool zip64_end = input.ConsumeBool();
    const std::size_t changes = input.ConsumeIntegralInRange<std::size_t>(0, 3);
    const std::size_t cut = input.ConsumeIntegral<std::size_t>();
    const bool cut_short = input.ConsumeBool();
    const std::size_t count = input.ConsumeIntegralInRange<std::size_t>(0, 6);
    zip_writer writer;
    for (std::size_t i = 0; i < count; ++i) {
      const auto flags = input.ConsumeIntegral<std::uint8_t>();
      zip_entry entry;
      entry.name = input.ConsumeRandomLengthString(16);
      entry.text = input.ConsumeRandomLengthString(4096);
      entry.deflated = (flags & 1) != 0;
      entry.descriptor = (flags & 2) != 0;
      // Read in order, a stored member can only be ended by a signed
      // descriptor.
      entry.descriptor_signature = (flags & 4) != 0 || !entry.deflated;
      entry.zip64 = (flags & 8) != 0;
      entry.utf8 = (flags & 16) != 0;
      writer.add(entry);
      entries.push_back(std::move(entry));
    }
    bytes = writer.finish({.zip64 = zip64_end});
    for (std::size_t i = 0; i < changes && !bytes.empty(); ++i) {
      const std::size_t at = input.ConsumeIntegral<std::size_t>() % bytes.size();
      bytes[at] = static_cast<char>(input.ConsumeIntegral<std::uint8_t>());
    }
    if (cut_short && !bytes.empty()) bytes.resize(cut % bytes.size());
    whole = changes == 0 && !cut_short;
  } else {
    bytes = input.ConsumeRemainingBytesAsString();
  }

  for (const way how : {way::by_directory, way::in_order}) {
    const zip_read a = read_zip(bytes, how, small_chunk, std::string::npos);
    const zip_read b = read_zip(bytes, how, large_chunk, std::string::npos);
    if (!same_reading(a, b)) fail("reads of another size gave other members or bytes");
    // Members left after their first bytes: the same members follow.
    const zip_read c = read_zip(bytes, how, small_chunk, part);
    if (!same_members(a, c)) fail("members left half read changed the members after them");
    if (!whole) continue;
    if (a.members.size() != entries.size() || !a.end.empty()) fail("a whole zip was not read");
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (a.members[i].kind != zip_members::step::member || !a.members[i].reason.empty() ||
          a.members[i].text != entries[i].text) {
        fail("a member of a whole zip did not give its bytes");
      }
    }
  }
  return 0;
}
