/*
 * Draws the per-start hash key, 64 bits combined from two random_device draws.
 */
#include "harvest/address_hash.h"

#include <random>

namespace addrsieve::address_hash {

std::uint64_t random_key() {
  std::random_device source;
  return (std::uint64_t{source()} << 32) ^ source();
}

}  // namespace addrsieve::address_hash
