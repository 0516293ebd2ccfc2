/*
 * Turns JSON values into typed C++ values and returns a mismatch as an error text. RecordReader
 * walks an array by position or an object by key and hands each value to its field's bind
 * callback, which runs the matching Reader and writes straight into the caller's slot. The first
 * error ends the read, and slots filled before it keep their new values.
 */
#include <cmath>

#include "core/json.h"

namespace core::json {

Result<bool> Reader<bool>::read(const Json& v) {
  if (!v.is_boolean()) return Err(invalid_type(v, "a boolean"));
  return v.get<bool>();
}

Result<std::string> Reader<std::string>::read(const Json& v) {
  if (!v.is_string()) return Err(invalid_type(v, "a string"));
  return v.get<std::string>();
}

Result<double> Reader<double>::read(const Json& v) {
  // Integers are numbers too: 2 reads as 2.0.
  if (v.is_number_float()) return v.get<double>();
  // Unsigned is tested before integer because is_number_integer is true for unsigned values too:
  // 18446744073709551615 fetched as int64_t would come out as -1.
  if (v.is_number_unsigned()) return double(v.get<uint64_t>());
  if (v.is_number_integer()) return double(v.get<int64_t>());
  return Err(invalid_type(v, "f64"));
}

Result<float> Reader<float>::read(const Json& v) {
  if (v.is_number_float()) return float(v.get<double>());
  if (v.is_number_unsigned()) return float(v.get<uint64_t>());
  if (v.is_number_integer()) return float(v.get<int64_t>());
  return Err(invalid_type(v, "f32"));
}

namespace detail {

Result<int64_t> read_signed(const Json& v, int64_t lo, int64_t hi, std::string_view name) {
  if (v.is_number_unsigned()) {
    uint64_t u = v.get<uint64_t>();
    // Compared as unsigned before the cast, so nothing wraps: for i8, 200 is above 127 and is
    // refused. The lower bound needs no test, since the callers' lo is never above zero.
    if (u > uint64_t(hi)) return Err(invalid_value(v, name));
    return int64_t(u);
  }
  if (v.is_number_integer()) {
    int64_t i = v.get<int64_t>();
    if (i < lo || i > hi) return Err(invalid_value(v, name));
    return i;
  }
  return Err(invalid_type(v, name));
}

Result<uint64_t> read_unsigned(const Json& v, uint64_t hi, std::string_view name) {
  if (v.is_number_unsigned()) {
    uint64_t u = v.get<uint64_t>();
    if (u > hi) return Err(invalid_value(v, name));
    return u;
  }
  if (v.is_number_integer()) {
    // Parsed text keeps non-negative integers unsigned; a value built in code may hold
    // one as signed.
    int64_t i = v.get<int64_t>();
    if (i < 0 || uint64_t(i) > hi) return Err(invalid_value(v, name));
    return uint64_t(i);
  }
  return Err(invalid_type(v, name));
}

}  // namespace detail

RecordReader::RecordReader(std::string_view name, size_t field_count)
    : expecting_("struct " + std::string(name)),
      expecting_len_("struct " + std::string(name) + " with " + std::to_string(field_count) + " elements") {}

Result<void> RecordReader::read(const Json& v) const {
  if (v.is_array()) {
    size_t n = v.size();
    for (size_t i = 0; i < fields_.size(); ++i) {
      // With six required fields and four values, i = 4 reports length 4. An optional field is
      // passed over, but the loop goes on because a required one may follow.
      if (i >= n) {
        if (fields_[i].required) return Err(invalid_length(n, expecting_len_));
        continue;
      }
      if (auto e = fields_[i].bind(v[i])) return Err(*e);
    }
    if (n > fields_.size()) return Err(invalid_length(n, "fewer elements in array"));
    return {};
  }
  if (!v.is_object()) return Err(invalid_type(v, expecting_));

  std::vector<bool> seen(fields_.size(), false);
  for (const auto& [key, val] : v.items()) {
    for (size_t i = 0; i < fields_.size(); ++i) {
      if (key != fields_[i].key) continue;
      // Tested before bind, so a repeated key never overwrites the slot.
      if (seen[i]) return Err(duplicate_field(key));
      seen[i] = true;
      if (auto e = fields_[i].bind(val)) return Err(*e);
      break;
    }
  }
  // Reached only when every known key has bound, so a bad value is reported ahead of a missing
  // field.
  for (size_t i = 0; i < fields_.size(); ++i)
    if (fields_[i].required && !seen[i]) return Err(missing_field(fields_[i].key));
  return {};
}

}  // namespace core::json
