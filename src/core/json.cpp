#include "core/json.h"

#include "core/json_tree_sax.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace core::json {

namespace {

// Builds the tree like nlohmann's own DOM parser, but appends a repeated key as a
// second entry instead of overwriting the first.
class KeepAllSax : public TreeSax<KeepAllSax> {
 public:
  using TreeSax::TreeSax;

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    error_ = ex.what();
    // nlohmann prefixes its messages with an id in brackets; the reader's words follow.
    auto close = error_.find("] ");
    if (error_.rfind("[json.exception.", 0) == 0 && close != std::string::npos) error_.erase(0, close + 2);
    return false;
  }
};

// One pass with a hash of the keys seen: a search of the object per key made a large
// object quadratic.
void collapse_duplicates(Json& v) {
  if (v.is_array()) {
    for (auto& e : v) collapse_duplicates(e);
    return;
  }
  if (!v.is_object()) return;
  auto& entries = v.get_ref<Json::object_t&>();
  std::unordered_map<std::string_view, size_t> place;
  place.reserve(entries.size());
  Json::object_t::Container out;
  out.reserve(entries.size());
  for (auto& entry : entries) {
    collapse_duplicates(entry.second);
    // The views stay good: the keys are const, so they are copied into `out`, never moved.
    auto [at, fresh] = place.try_emplace(entry.first, out.size());
    if (fresh) {
      out.emplace_back(entry.first, std::move(entry.second));
    } else {
      out[at->second].second = std::move(entry.second);  // first place, last value
    }
  }
  static_cast<Json::object_t::Container&>(entries) = std::move(out);
}

}  // namespace

Result<Json> parse(std::string_view text) {
  Json root;
  KeepAllSax sax(root);
  bool ok = Json::sax_parse(text.begin(), text.end(), &sax, nlohmann::detail::input_format_t::json, true);
  if (!ok) return Err(sax.error().empty() ? std::string("invalid JSON") : sax.error());
  return root;
}

Result<Json> parse_payload(std::string_view text) {
  auto r = parse(text);
  if (!r) return r;
  collapse_duplicates(*r);
  return r;
}

std::string dump(const Json& v) { return v.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string format_float(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
  // Shortest round-trip digits, laid out fixed for moderate exponents and scientific
  // beyond them ("1920.0", "0.001", "1.8446744073709552e19", "1e-7").
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string s(buf, res.ptr);
  std::string sign;
  if (s[0] == '-') {
    sign = "-";
    s.erase(0, 1);
  }
  auto e = s.find('e');
  int exp = std::stoi(s.substr(e + 1));
  std::string digits = s.substr(0, e);
  digits.erase(std::remove(digits.begin(), digits.end(), '.'), digits.end());
  if (exp >= 16 || exp < -5) {
    std::string out = sign + digits.substr(0, 1);
    if (digits.size() > 1) out += "." + digits.substr(1);
    return out + "e" + std::to_string(exp);
  }
  std::string out;
  if (exp < 0) {
    out = "0." + std::string(size_t(-exp - 1), '0') + digits;
  } else {
    size_t int_len = size_t(exp) + 1;
    if (digits.size() <= int_len)
      out = digits + std::string(int_len - digits.size(), '0') + ".0";
    else
      out = digits.substr(0, int_len) + "." + digits.substr(int_len);
  }
  return sign + out;
}

std::string describe(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer:
      return "integer `" + std::to_string(v.get<int64_t>()) + "`";
    case Json::value_t::number_unsigned:
      return "integer `" + std::to_string(v.get<uint64_t>()) + "`";
    case Json::value_t::number_float:
      return "floating point `" + format_float(v.get<double>()) + "`";
    case Json::value_t::string:
      return "string " + dump(v);
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    case Json::value_t::binary:
      return "byte array";
    case Json::value_t::discarded:
      break;
  }
  return "value";
}

std::string invalid_type(const Json& v, std::string_view expected) {
  return "invalid type: " + describe(v) + ", expected " + std::string(expected);
}

std::string invalid_value(const Json& v, std::string_view expected) {
  return "invalid value: " + describe(v) + ", expected " + std::string(expected);
}

std::string missing_field(std::string_view key) { return "missing field `" + std::string(key) + "`"; }

std::string duplicate_field(std::string_view key) { return "duplicate field `" + std::string(key) + "`"; }

std::string invalid_length(size_t len, std::string_view expected) {
  return "invalid length " + std::to_string(len) + ", expected " + std::string(expected);
}

}  // namespace core::json
