// The tree-building half of the strict reader, for SAX handlers that build a document:
// a repeated key is kept as a second entry (so the typed readers can refuse it) and the
// nesting is bounded. `Derived` may take over `put`, `open`, `close` and `place` to put
// some values elsewhere; it befriends this class when it hides them.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "core/json.h"

namespace core::json {

template <class Derived>
class TreeSax {
 public:
  explicit TreeSax(Json& root) : root_(root) {}

  bool null() { return self().put(Json(nullptr)); }
  bool boolean(bool b) { return self().put(Json(b)); }
  bool number_integer(Json::number_integer_t n) { return self().put(Json(n)); }
  bool number_unsigned(Json::number_unsigned_t n) { return self().put(Json(n)); }
  bool number_float(Json::number_float_t d, const std::string&) { return self().put(Json(d)); }
  bool string(std::string& s) { return self().put(Json(std::move(s))); }
  bool binary(Json::binary_t& b) { return self().put(Json::binary(std::move(b))); }

  bool start_object(std::size_t) { return self().open(Json::object()); }
  bool start_array(std::size_t) { return self().open(Json::array()); }
  bool key(std::string& k) {
    auto& obj = stack_.back()->get_ref<Json::object_t&>();
    // Straight onto the underlying vector: ordered_map::emplace would refuse a repeat.
    obj.Container::emplace_back(std::move(k), nullptr);
    pending_ = &obj.back().second;
    return true;
  }
  bool end_object() { return self().close(); }
  bool end_array() { return self().close(); }

  const std::string& error() const { return error_; }

 protected:
  // Every reader, and the tree's own copying and freeing, recurses once a level: a
  // bounded depth keeps a crafted document from exhausting the stack.
  bool too_deep() {
    if (stack_.size() < kMaxDepth) return false;
    error_ = "nesting deeper than " + std::to_string(kMaxDepth) + " levels";
    return true;
  }
  bool open(Json v) {
    if (too_deep()) return false;
    stack_.push_back(self().place(std::move(v)));
    return true;
  }
  bool close() {
    stack_.pop_back();
    return true;
  }
  // Where a new value goes: the root, the end of the open array, or the last key's slot.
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
    self().place(std::move(v));
    return true;
  }

  Json& root_;
  std::vector<Json*> stack_;
  Json* pending_ = nullptr;
  std::string error_;

 private:
  Derived& self() { return static_cast<Derived&>(*this); }
};

}  // namespace core::json
