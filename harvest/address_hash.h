#pragma once
// The hash by which addresses are told apart: a hash of the bytes under a
// random key drawn when the tool starts, so that no fixed set of addresses
// can be prepared to collide and slow the index down.
//
// It starts from a seed of the key and the length. A long address (a run
// of megabytes, say) goes through four independent lanes, whose
// multiplications overlap, 32 bytes at a time, folded into one at the end;
// such an address can also be hashed piece by piece as it is written
// (streaming_hash), with the same result.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace addrsieve::address_hash {

// A key for the hashes of one start of the tool.
std::uint64_t random_key();

// One step of the hash: h with the eight bytes at `at` mixed in.
inline std::uint64_t mix_word(std::uint64_t h, const char* at) noexcept {
  std::uint64_t word;
  std::memcpy(&word, at, 8);
  h = (h ^ word) * 0xFF51AFD7ED558CCDull;
  return h ^ (h >> 32);
}

inline std::uint64_t seed(std::size_t size, std::uint64_t key) noexcept {
  return key ^ (size * 0x9E3779B97F4A7C15ull);
}

constexpr std::size_t lanes_from = 64;  // addresses this long go through the lanes
constexpr std::size_t lane_block = 32;

using lanes = std::uint64_t[4];

inline void start_lanes(lanes& lane, std::uint64_t seed) noexcept {
  lane[0] = seed;
  lane[1] = ~seed;
  lane[2] = seed ^ 0x9E3779B97F4A7C15ull;
  lane[3] = seed ^ 0xC2B2AE3D27D4EB4Full;
}

// Takes the whole blocks of text into the lanes; returns how many bytes.
inline std::size_t take_blocks(lanes& lane, const char* text, std::size_t size) noexcept {
  std::size_t i = 0;
  for (; i + lane_block <= size; i += lane_block) {
    for (std::size_t n = 0; n < 4; ++n) lane[n] = mix_word(lane[n], text + i + 8 * n);
  }
  return i;
}

inline std::uint64_t fold_lanes(const lanes& lane, std::uint64_t h) noexcept {
  for (const std::uint64_t one : lane) h = (h ^ one) * 0x9E3779B97F4A7C15ull + (h >> 29);
  return h;
}

// The hash, given h so far and the first `from` bytes of text taken in.
inline std::uint64_t finish(std::string_view text, std::uint64_t h, std::size_t from) noexcept {
  std::size_t i = from;
  for (; i + 8 <= text.size(); i += 8) h = mix_word(h, text.data() + i);
  // The last bytes: as the last eight (overlapping the words above) when
  // there are eight, else one by one; a copy of a variable size would be a
  // call to memcpy for every address.
  std::uint64_t tail = 0;
  if (i < text.size() && text.size() >= 8) {
    std::memcpy(&tail, text.data() + text.size() - 8, 8);
  } else {
    for (std::size_t j = text.size(); j > i; --j) {
      tail = (tail << 8) | static_cast<unsigned char>(text[j - 1]);
    }
  }
  h = (h ^ tail) * 0xC4CEB9FE1A85EC53ull;
  h ^= h >> 29;
  h *= 0x94D049BB133111EBull;
  h ^= h >> 32;
  return h;
}

// The hash of a long text whose first `taken` bytes (whole blocks) are in
// the lanes already, started from seed.
inline std::uint64_t finish_lanes(std::string_view text, std::uint64_t seed, lanes& lane,
                                  std::size_t taken) noexcept {
  taken += take_blocks(lane, text.data() + taken, text.size() - taken);
  return finish(text, fold_lanes(lane, seed), taken);
}

// The hash of an address.
inline std::uint64_t of(std::string_view text, std::uint64_t key) noexcept {
  const std::uint64_t start = seed(text.size(), key);
  if (text.size() < lanes_from) return finish(text, start, 0);
  lanes lane;
  start_lanes(lane, start);
  return finish_lanes(text, start, lane, 0);
}

// The hash of an address of known size whose bytes come piece by piece,
// taken in as they come while they are still in the processor's cache.
class streaming_hash {
 public:
  void start(std::size_t size, std::uint64_t key) noexcept {
    taken_ = 0;
    in_step_ = size >= lanes_from;
    if (in_step_) start_lanes(lanes_, seed(size, key));
  }
  // The next bytes, in order from the start.
  void take(std::string_view bytes) noexcept {
    if (!in_step_) return;
    const std::size_t taken = take_blocks(lanes_, bytes.data(), bytes.size());
    taken_ += taken;
    // Bytes left over would put the next ones out of step with the blocks:
    // the rest is taken in with the whole address.
    if (taken != bytes.size()) in_step_ = false;
  }
  // The hash of the whole address (its bytes, all of them written); the
  // same as of(whole, key).
  std::uint64_t finish(std::string_view whole, std::uint64_t key) noexcept {
    if (whole.size() < lanes_from) return of(whole, key);
    if (taken_ == 0) start_lanes(lanes_, seed(whole.size(), key));
    const std::uint64_t hash = finish_lanes(whole, seed(whole.size(), key), lanes_, taken_);
    taken_ = 0;
    in_step_ = false;
    return hash;
  }

 private:
  lanes lanes_ = {};
  std::size_t taken_ = 0;  // bytes in the lanes, whole blocks from the start
  bool in_step_ = false;   // the bytes taken so far came in whole blocks
};

}  // namespace addrsieve::address_hash
