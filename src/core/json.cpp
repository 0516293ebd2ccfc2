#include "core/json.h"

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
class KeepAllSax {
 public:
  explicit KeepAllSax(Json& root) : root_(root) {}

  bool null() { return put(Json(nullptr)); }
  bool boolean(bool b) { return put(Json(b)); }
  bool number_integer(Json::number_integer_t n) { return put(Json(n)); }
  bool number_unsigned(Json::number_unsigned_t n) { return put(Json(n)); }
  bool number_float(Json::number_float_t d, const std::string&) { return put(Json(d)); }
  bool string(std::string& s) { return put(Json(std::move(s))); }
  bool binary(Json::binary_t& b) { return put(Json::binary(std::move(b))); }

  bool start_object(std::size_t) {
    if (too_deep()) return false;
    Json* slot = place(Json::object());
    stack_.push_back(slot);
    return true;
  }
  bool key(std::string& k) {
    auto& obj = stack_.back()->get_ref<Json::object_t&>();
    // Straight onto the underlying vector: ordered_map::emplace would refuse a repeat.
    obj.Container::emplace_back(std::move(k), nullptr);
    pending_ = &obj.back().second;
    return true;
  }
  bool end_object() {
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) {
    if (too_deep()) return false;
    Json* slot = place(Json::array());
    stack_.push_back(slot);
    return true;
  }
  bool end_array() {
    stack_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    error_ = ex.what();
    // nlohmann prefixes its messages with an id in brackets; the reader's words follow.
    auto close = error_.find("] ");
    if (error_.rfind("[json.exception.", 0) == 0 && close != std::string::npos) error_.erase(0, close + 2);
    return false;
  }

  const std::string& error() const { return error_; }

 private:
  // Every reader, and the tree's own copying and freeing, recurses once a level: a
  // bounded depth keeps a crafted document from exhausting the stack.
  bool too_deep() {
    if (stack_.size() < kMaxDepth) return false;
    error_ = "nesting deeper than " + std::to_string(kMaxDepth) + " levels";
    return true;
  }
  Json* place(Json v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Json* top = stack_.back();
    if (top->is_array()) {
      top->push_back(std::move(v));
      return &top->back();
    }
    *pending_ = std::move(v);
    return pending_;
  }
  bool put(Json v) {
    place(std::move(v));
    return true;
  }

  Json& root_;
  std::vector<Json*> stack_;
  Json* pending_ = nullptr;
  std::string error_;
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
