// The command-line argument parser: options may stand anywhere; each query takes what it matched
// out of the remaining arguments, and what no query took stays a free argument, in order.
//
// An option's value is always the next argument, even one that begins with "--"; a value joined
// with "=" is not recognised (such an argument stays a free argument). Each query matches the
// first occurrence only, so a repeated flag or value option leaves its later occurrences as free
// arguments; AllTexts/AllPaths take every occurrence.
#pragma once

#include <charconv>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/result.h"
#include "host/src/command_line/messages.h"

namespace zantrel_host {

// Parses a whole decimal number with an optional leading "+"; the error is the reason text.
template <typename T>
zb::Result<T> ParseNumber(std::string_view text);

class ArgParser {
 public:
  explicit ArgParser(std::vector<std::string> args) : args_(std::move(args)) {}

  // Whether one of `names` is present; takes the first match.
  bool Contains(std::initializer_list<std::string_view> names);

  // The value after the first `name`, which must be UTF-8; none when `name` is absent.
  zb::Result<std::optional<std::string>> OptText(std::string_view name);
  // The value after the first `name`, any bytes (a POSIX path).
  zb::Result<std::optional<std::filesystem::path>> OptPath(std::string_view name);
  // The value after the first `name`, parsed as a number.
  template <typename T>
  zb::Result<std::optional<T>> OptNumber(std::string_view name);

  // Every value of a repeated option, in order.
  zb::Result<std::vector<std::string>> AllTexts(std::string_view name);
  zb::Result<std::vector<std::filesystem::path>> AllPaths(std::string_view name);

  // The free arguments, which must be UTF-8.
  zb::Result<std::vector<std::string>> Finish();

 private:
  // The raw value after the first `name` (taken out with it); none when absent.
  zb::Result<std::optional<std::string>> TakeValue(std::string_view name);

  std::vector<std::string> args_;
};

// ---- templates ----------------------------------------------------------------------------

zb::Error NumberError(std::string_view reason);
zb::Result<double> ParseDouble(std::string_view text);
zb::Error FailedToParseError(std::string_view value, const zb::Error& reason);

template <typename T>
zb::Result<T> ParseNumber(std::string_view text) {
  if constexpr (std::is_floating_point_v<T>) {
    auto parsed = ParseDouble(text);
    if (!parsed.ok()) return std::move(parsed).error();
    return static_cast<T>(parsed.value());
  } else {
    static_assert(std::is_unsigned_v<T>, "the options have unsigned numbers only");
    if (text.empty()) return NumberError(msg::kNumberEmpty);
    if (text.front() == '+') text.remove_prefix(1);
    T value{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first non-digit; any leftover (or none parsed) is a bad digit.
    if (ec == std::errc::result_out_of_range) {
      for (char c : text) {
        if (c < '0' || c > '9') return NumberError(msg::kNumberInvalidDigit);
      }
      return NumberError(msg::kNumberTooLarge);
    }
    if (ec != std::errc() || end != text.data() + text.size()) {
      return NumberError(msg::kNumberInvalidDigit);
    }
    return value;
  }
}

template <typename T>
zb::Result<std::optional<T>> ArgParser::OptNumber(std::string_view name) {
  auto text = OptText(name);
  if (!text.ok()) return std::move(text).error();
  if (!text.value()) return std::optional<T>();
  auto number = ParseNumber<T>(*text.value());
  if (!number.ok()) return FailedToParseError(*text.value(), number.error());
  return std::optional<T>(number.value());
}

}  // namespace zantrel_host
