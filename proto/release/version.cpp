/*
 * Turns each version text into a list of at least three numbers, then compares the two lists from
 * the left.
 */
#include "proto/release/version.h"

#include <cstdint>
#include <vector>

#include "proto/text.h"

namespace tovra::update {
namespace {

std::uint64_t piece_number(std::string_view piece) {
  if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
  if (piece.empty()) return 0;
  std::uint64_t value = 0;
  for (char c : piece) {
    if (c < '0' || c > '9') return 0;
    auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so value never wraps. With value 1844674407370955161 a digit 5
    // just fits the maximum, while a 6 gives 0 for the whole piece.
    if (value > (UINT64_MAX - digit) / 10) return 0;
    value = value * 10 + digit;
  }
  return value;
}

std::vector<std::uint64_t> version_numbers(std::string_view text) {
  text = text::trim_white_space(text);
  while (!text.empty() && text.front() == 'v') text.remove_prefix(1);
  std::vector<std::uint64_t> numbers;
  std::size_t start = 0;
  // Goes one past the last character to close the final piece; an empty text thus still yields one
  // 0 before padding.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '.' || text[i] == '-' || text[i] == '+') {
      numbers.push_back(piece_number(text.substr(start, i - start)));
      start = i + 1;
    }
  }
  while (numbers.size() < 3) numbers.push_back(0);
  return numbers;
}

}  // namespace

bool is_newer_version(std::string_view a, std::string_view b) {
  auto na = version_numbers(a);
  auto nb = version_numbers(b);
  for (std::size_t i = 0; i < na.size() && i < nb.size(); ++i) {
    if (na[i] != nb[i]) return na[i] > nb[i];
  }
  return na.size() > nb.size();
}

}  // namespace tovra::update
