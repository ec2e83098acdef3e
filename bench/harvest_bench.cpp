// Throughput of the scanner, the address list and its sort, each on its own:
// the scanner on ordinary mail and on inputs built to hit the slow corners
// of a naive harvester, whole and in blocks. Each case runs
// at several sizes: linear cost shows as a constant bytes-per-second figure
// across the sizes. memchr over the same bytes is the yardstick for "as fast
// as reading the data".

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>

#include "harvest/address_list.h"
#include "harvest/scanner.h"
#include "platform/console.h"
#include "storage/string_list.h"

namespace addrsieve {
namespace {

class null_display final : public display {
 public:
  void display_line(std::string_view) override {}
};

class null_output final : public standard_output {
 public:
  void stdout_line(std::string_view text) override { benchmark::DoNotOptimize(text.data()); }
  io_status finish() override { return io_status::success(); }
};

std::string repeat_to(std::string_view piece, std::size_t size) {
  std::string text;
  text.reserve(size + piece.size());
  while (text.size() < size) text.append(piece);
  return text;
}

// Mail-like text: headers, prose and a sprinkling of addresses, CR LF ends.
std::string mail_text(std::size_t size) {
  std::mt19937 random(42);
  std::string text;
  text.reserve(size + 200);
  while (text.size() < size) {
    const auto n = random() % 5000;
    text += "From: Sender " + std::to_string(n) + " <sender" + std::to_string(n) +
            "@example.com>\r\nTo: team@example.org\r\nReply-To: list@example.net\r\n"
            "Subject: weekly report\r\n\r\nHello all, the numbers are in; see the sheet.\r\n"
            "Questions to help" + std::to_string(random() % 100) +
            "@support.example.com please. Price: 12.50 @ 3 units.\r\n\r\n";
  }
  return text;
}

enum input_kind { mail, only_at_signs, a_at_pairs, lf_only_headers, one_long_line };

std::string make_input(input_kind kind, std::size_t size) {
  switch (kind) {
    case mail: return mail_text(size);
    case only_at_signs: return std::string(size, '@');
    case a_at_pairs: return repeat_to("a@", size);
    case lf_only_headers: return repeat_to("To: someone@example.com some words here\n", size);
    case one_long_line: return repeat_to("x@y.com ", size);
  }
  return {};
}

void scan_benchmark(benchmark::State& state, input_kind kind, scan_mode mode) {
  const std::string input = make_input(kind, static_cast<std::size_t>(state.range(0)));
  const byte_set delimiters = delimiters_of(mode);
  std::size_t accepted = 0;
  const address_sink count = [&](std::string_view) { ++accepted; };
  for (auto _ : state) {
    scan_buffer_for_addresses(input, mode, delimiters, count);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(input.size()));
  benchmark::DoNotOptimize(accepted);
}

// The same mail fed in blocks of the given size, as the run driver does.
void block_scan_benchmark(benchmark::State& state) {
  const std::string input = mail_text(16 << 20);
  const auto block = static_cast<std::size_t>(state.range(0));
  const byte_set delimiters = build_delimiter_set();
  std::size_t accepted = 0;
  const address_sink count = [&](std::string_view) { ++accepted; };
  std::string window;
  for (auto _ : state) {
    address_scanner scanner(scan_mode{}, delimiters, count);
    window.clear();
    for (std::size_t taken = 0; taken < input.size();) {
      const std::size_t piece = std::min(block, input.size() - taken);
      window.append(input, taken, piece);
      taken += piece;
      window.erase(0, scanner.scan(window, taken == input.size()));
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(input.size()));
  benchmark::DoNotOptimize(accepted);
}
BENCHMARK(block_scan_benchmark)->Arg(4096)->Arg(1 << 20);

void memchr_yardstick(benchmark::State& state) {
  const std::string input = mail_text(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    // Look for a byte that is not there: one full pass over the data.
    benchmark::DoNotOptimize(std::memchr(input.data(), '\x01', input.size()));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(input.size()));
}

constexpr std::int64_t mib = 1 << 20;

BENCHMARK(memchr_yardstick)->Arg(16 * mib);
constexpr scan_mode plain{false, false}, headers{true, false};
constexpr scan_mode strict{false, true}, strict_headers{true, true};
BENCHMARK_CAPTURE(scan_benchmark, mail, mail, plain)->Arg(16 * mib);
BENCHMARK_CAPTURE(scan_benchmark, mail_strict, mail, strict)->Arg(16 * mib);
BENCHMARK_CAPTURE(scan_benchmark, mail_headers, mail, headers)->Arg(16 * mib);
BENCHMARK_CAPTURE(scan_benchmark, mail_headers_strict, mail, strict_headers)->Arg(16 * mib);
BENCHMARK_CAPTURE(scan_benchmark, only_at_signs, only_at_signs, plain)->Arg(4 * mib)->Arg(20 * mib);
BENCHMARK_CAPTURE(scan_benchmark, only_at_signs_strict, only_at_signs, strict)->Arg(4 * mib)->Arg(20 * mib);
BENCHMARK_CAPTURE(scan_benchmark, a_at_pairs, a_at_pairs, plain)->Arg(2 * mib)->Arg(20 * mib);
BENCHMARK_CAPTURE(scan_benchmark, a_at_pairs_strict, a_at_pairs, strict)->Arg(2 * mib)->Arg(20 * mib);
BENCHMARK_CAPTURE(scan_benchmark, a_at_pairs_headers, a_at_pairs, headers)->Arg(2 * mib)->Arg(20 * mib);
BENCHMARK_CAPTURE(scan_benchmark, lf_only_headers, lf_only_headers, headers)->Arg(2 * mib)->Arg(20 * mib);
BENCHMARK_CAPTURE(scan_benchmark, lf_only_headers_strict, lf_only_headers, strict_headers)->Arg(2 * mib)->Arg(20 * mib);
BENCHMARK_CAPTURE(scan_benchmark, one_long_line_headers, one_long_line, headers)->Arg(2 * mib)->Arg(20 * mib);
BENCHMARK_CAPTURE(scan_benchmark, one_long_line_strict, one_long_line, strict)->Arg(2 * mib)->Arg(20 * mib);

std::vector<std::string> distinct_addresses(std::int64_t n) {
  std::vector<std::string> addresses;
  std::mt19937_64 random(1);
  for (std::int64_t i = 0; i < n; ++i) {
    addresses.push_back("user" + std::to_string(random()) + "@example.com");
  }
  return addresses;
}

// Adding n distinct addresses, each found three times over in random order,
// in groups as the run driver hands them over; no final report.
void address_list_insert_benchmark(benchmark::State& state) {
  const std::vector<std::string> distinct = distinct_addresses(state.range(0));
  std::vector<std::string_view> found;
  std::mt19937_64 random(2);
  for (int round = 0; round < 3; ++round) found.insert(found.end(), distinct.begin(), distinct.end());
  std::shuffle(found.begin(), found.end(), random);
  for (auto _ : state) {
    null_display screen;
    address_list list(screen);
    for (std::size_t i = 0; i < found.size(); i += 256) {
      list.add_addresses(found.data() + i, std::min<std::size_t>(256, found.size() - i));
    }
    benchmark::DoNotOptimize(list.stored_count());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(found.size()));
}
BENCHMARK(address_list_insert_benchmark)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

// Sorting a string list of n distinct addresses stored in random order.
void sort_benchmark(benchmark::State& state) {
  const std::vector<std::string> addresses = distinct_addresses(state.range(0));
  const auto n = static_cast<std::int32_t>(addresses.size());
  for (auto _ : state) {
    state.PauseTiming();
    auto list = std::make_unique<string_list>();
    list->create_list(1, n);
    for (std::int32_t i = 1; i <= n; ++i) list->set_entry(i, addresses[static_cast<std::size_t>(i - 1)]);
    state.ResumeTiming();
    list->sort_list(1, n);
    benchmark::DoNotOptimize(list->entry_at(1).data());
    state.PauseTiming();
    list.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(sort_benchmark)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

// The whole list: adding n distinct addresses (plus as many repeats), then
// the final sort and report.
void address_list_benchmark(benchmark::State& state) {
  const std::vector<std::string> addresses = distinct_addresses(state.range(0));
  for (auto _ : state) {
    null_display screen;
    null_output out;
    address_list list(screen);
    for (const auto& address : addresses) list.add_address(address);
    for (const auto& address : addresses) list.add_address(address);
    list.final_report(out);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(address_list_benchmark)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace addrsieve

BENCHMARK_MAIN();
