// Strict JSON. Writing goes through nlohmann's ordered_json (field order kept, compact,
// shortest round-trip floats, invalid UTF-8 replaced). Reading goes through a SAX
// parser of our own that keeps integers apart from floats and keeps duplicate keys, so
// the typed readers below can refuse them. Every mismatch is described in one format:
//   invalid type: floating point `59.94`, expected u32
//   invalid value: integer `-1`, expected u32
//   missing field `hwnd`
//   duplicate field `x`
//   invalid length 5, expected struct MonitorGeom with 6 elements
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace core::json {

using Json = nlohmann::ordered_json;

// Arrays and objects nested deeper than this are refused by the parsers below.
inline constexpr size_t kMaxDepth = 64;

// Parses text. Objects keep every key in document order, duplicates included.
Result<Json> parse(std::string_view text);
// Parses a command payload: a repeated key keeps its first place and its last value,
// as a parsed map would hold it.
Result<Json> parse_payload(std::string_view text);

// Compact text; invalid UTF-8 in strings is replaced with U+FFFD, never thrown.
std::string dump(const Json& v);

// "floating point `59.94`", "integer `-1`", "string \"abc\"", "boolean `true`", "null",
// "sequence", "map".
std::string describe(const Json& v);
std::string invalid_type(const Json& v, std::string_view expected);
std::string invalid_value(const Json& v, std::string_view expected);
std::string missing_field(std::string_view key);
std::string duplicate_field(std::string_view key);
std::string invalid_length(size_t len, std::string_view expected);
// Shortest round-trip form of a double, always with a decimal point or an exponent
// ("1920.0", "59.94", "1e21").
std::string format_float(double d);

// ---- typed reading --------------------------------------------------------------------

template <class T, class = void>
struct Reader;

template <class T>
Result<T> read(const Json& v) {
  return Reader<T>::read(v);
}

// Records read themselves: `static Result<T> read_json(const Json&)`.
template <class T>
struct Reader<T, std::void_t<decltype(T::read_json(std::declval<const Json&>()))>> {
  static Result<T> read(const Json& v) { return T::read_json(v); }
};

template <>
struct Reader<bool> {
  static Result<bool> read(const Json& v);
};
template <>
struct Reader<std::string> {
  static Result<std::string> read(const Json& v);
};
template <>
struct Reader<double> {
  static Result<double> read(const Json& v);
};
template <>
struct Reader<float> {
  static Result<float> read(const Json& v);
};

namespace detail {
// Reads an integer that must lie in [lo, hi]; `name` is "u32", "i32", ...
Result<int64_t> read_signed(const Json& v, int64_t lo, int64_t hi, std::string_view name);
Result<uint64_t> read_unsigned(const Json& v, uint64_t hi, std::string_view name);

template <class T>
constexpr std::string_view int_name() {
  if constexpr (std::is_same_v<T, uint8_t>) return "u8";
  else if constexpr (std::is_same_v<T, uint16_t>) return "u16";
  else if constexpr (std::is_same_v<T, uint32_t>) return "u32";
  else if constexpr (std::is_same_v<T, uint64_t>) return "u64";
  else if constexpr (std::is_same_v<T, int8_t>) return "i8";
  else if constexpr (std::is_same_v<T, int16_t>) return "i16";
  else if constexpr (std::is_same_v<T, int32_t>) return "i32";
  else return "i64";
}
}  // namespace detail

template <class T>
struct Reader<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
  static Result<T> read(const Json& v) {
    if constexpr (std::is_unsigned_v<T>) {
      auto r = detail::read_unsigned(v, std::numeric_limits<T>::max(), detail::int_name<T>());
      if (!r) return Err(r.error());
      return T(*r);
    } else {
      auto r = detail::read_signed(v, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(),
                                   detail::int_name<T>());
      if (!r) return Err(r.error());
      return T(*r);
    }
  }
};

// null gives none; anything else is read as T (with T's own expectation).
template <class T>
struct Reader<std::optional<T>> {
  static Result<std::optional<T>> read(const Json& v) {
    if (v.is_null()) return std::optional<T>{};
    auto r = Reader<T>::read(v);
    if (!r) return Err(r.error());
    return std::optional<T>(std::move(*r));
  }
};

template <class T>
struct Reader<std::vector<T>> {
  static Result<std::vector<T>> read(const Json& v) {
    if (!v.is_array()) return Err(invalid_type(v, "a sequence"));
    std::vector<T> out;
    out.reserve(v.size());
    for (const auto& e : v) {
      auto r = Reader<T>::read(e);
      if (!r) return Err(r.error());
      out.push_back(std::move(*r));
    }
    return out;
  }
};

// Reads a record from an object (keys matched exactly, unknown keys skipped, a field
// key twice refused) or from an array holding the values in field order.
class RecordReader {
 public:
  // `name` as in "struct MonitorGeom"; `field_count` as in "... with 6 elements".
  RecordReader(std::string_view name, size_t field_count);

  template <class V>
  RecordReader& field(const char* key, V& slot) {
    return add(key, true, slot);
  }
  // Absent keys (and absent trailing array values) leave `slot` as it is.
  template <class V>
  RecordReader& optional(const char* key, V& slot) {
    return add(key, false, slot);
  }

  Result<void> read(const Json& v) const;

 private:
  struct Field {
    const char* key;
    bool required;
    std::function<std::optional<std::string>(const Json&)> bind;
  };
  template <class V>
  RecordReader& add(const char* key, bool required, V& slot) {
    fields_.push_back({key, required, [&slot](const Json& j) -> std::optional<std::string> {
                         auto r = Reader<V>::read(j);
                         if (!r) return r.error();
                         slot = std::move(*r);
                         return std::nullopt;
                       }});
    return *this;
  }

  std::string expecting_;      // "struct X"
  std::string expecting_len_;  // "struct X with N elements"
  std::vector<Field> fields_;
};

// Reads text and then the record; the error text is the reader's.
template <class T>
Result<T> read_text(std::string_view text) {
  auto j = parse(text);
  if (!j) return Err(j.error());
  return read<T>(*j);
}

}  // namespace core::json
