/*
 * Takes options out of one shared argument list, query by query, and hands back what remains. Each
 * match is erased, so the order of the queries matters: an argument taken as one option's value is
 * gone for the next query. Valued options all go through one raw lookup, to which text adds a
 * UTF-8 check and numbers add parsing on top of that. Finish moves the list out and therefore
 * comes last.
 */
#include "host/src/command_line/arg_parser.h"

#include <algorithm>
#include <cstdlib>

#include "base/utf8.h"

namespace zantrel_host {
namespace {

zb::Error InvalidInput(std::string text) {
  return zb::MakeError(zb::ErrorKind::kInvalidInput, std::move(text));
}

}  // namespace

zb::Error NumberError(std::string_view reason) { return InvalidInput(std::string(reason)); }

zb::Error FailedToParseError(std::string_view value, const zb::Error& reason) {
  return InvalidInput(msg::FailedToParse(value, reason.message));
}

zb::Result<double> ParseDouble(std::string_view text) {
  // Decimal forms, "inf", "infinity" and "nan" in any case, one optional sign.
  const bool plus = !text.empty() && text.front() == '+';
  if (plus) text.remove_prefix(1);
  // from_chars takes a minus but no plus, hence the stripping above. Without this test "+-1" would
  // pass as -1.
  if (text.empty() || text.front() == '+' || (plus && text.front() == '-')) {
    return NumberError(msg::kFloatInvalid);
  }
  double value = 0;
  const char* first = text.data();
  const char* last = first + text.size();
  const auto [end, ec] = std::from_chars(first, last, value, std::chars_format::general);
  // "1e999" gives infinity and "1e-999" zero, while "1e999x" leaves end short of last and is
  // rejected below. The copy supplies the terminating null that strtod needs.
  if (ec == std::errc::result_out_of_range && end == last) {
    // Beyond the range of a double: strtod gives the infinity or zero that the text denotes.
    return std::strtod(std::string(text).c_str(), nullptr);
  }
  if (ec != std::errc() || end != last) return NumberError(msg::kFloatInvalid);
  return value;
}

bool ArgParser::Contains(std::initializer_list<std::string_view> names) {
  auto it = std::find_if(args_.begin(), args_.end(), [&](const std::string& arg) {
    // The earliest matching argument wins, whatever the order of the names.
    return std::find(names.begin(), names.end(), arg) != names.end();
  });
  if (it == args_.end()) return false;
  args_.erase(it);
  return true;
}

zb::Result<std::optional<std::string>> ArgParser::TakeValue(std::string_view name) {
  auto it = std::find(args_.begin(), args_.end(), name);
  if (it == args_.end()) return std::optional<std::string>();
  // A name in last place is an error, not an absent option.
  if (it + 1 == args_.end()) return InvalidInput(msg::OptionWithoutValue(name));
  // The value is moved out before the erase, which destroys its element.
  std::string value = std::move(*(it + 1));
  args_.erase(it, it + 2);
  return std::optional<std::string>(std::move(value));
}

zb::Result<std::optional<std::string>> ArgParser::OptText(std::string_view name) {
  auto value = TakeValue(name);
  if (value.ok() && value.value() && !zb::IsUtf8(*value.value())) {
    return InvalidInput(std::string(msg::kNotUtf8Argument));
  }
  return value;
}

zb::Result<std::optional<std::filesystem::path>> ArgParser::OptPath(std::string_view name) {
  auto value = TakeValue(name);
  if (!value.ok()) return std::move(value).error();
  if (!value.value()) return std::optional<std::filesystem::path>();
  return std::optional<std::filesystem::path>(std::move(*value.value()));
}

zb::Result<std::vector<std::string>> ArgParser::AllTexts(std::string_view name) {
  std::vector<std::string> out;
  // Each pass removes a name and its value, so the loop ends. "--x a --x b" gives a, then b; one
  // bad value discards those already collected.
  while (true) {
    auto value = OptText(name);
    if (!value.ok()) return std::move(value).error();
    if (!value.value()) return out;
    out.push_back(std::move(*value.value()));
  }
}

zb::Result<std::vector<std::filesystem::path>> ArgParser::AllPaths(std::string_view name) {
  std::vector<std::filesystem::path> out;
  while (true) {
    auto value = OptPath(name);
    if (!value.ok()) return std::move(value).error();
    if (!value.value()) return out;
    out.push_back(std::move(*value.value()));
  }
}

zb::Result<std::vector<std::string>> ArgParser::Finish() {
  for (const auto& arg : args_) {
    if (!zb::IsUtf8(arg)) return InvalidInput(std::string(msg::kNotUtf8Argument));
  }
  return std::move(args_);
}

}  // namespace zantrel_host
