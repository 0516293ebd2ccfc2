#include "export/pipeline_track.h"

#include <vector>

#include "core/files.h"
#include "core/text.h"

namespace exporter {

namespace {

using core::json::Json;
using recording::TrackClick;
using recording::TrackSample;

// Builds the document as the strict parser does (a repeated key kept as a second entry,
// so the record reader refuses it), except for the elements of the top-level lists
// "samples", "clicks" and "ups": each is read into its record as soon as it is complete
// and the list stays empty in the tree.
class TrackSax {
 public:
  explicit TrackSax(Json& root) : root_(root) {}

  bool null() { return put(Json(nullptr)); }
  bool boolean(bool b) { return put(Json(b)); }
  bool number_integer(Json::number_integer_t n) { return put(Json(n)); }
  bool number_unsigned(Json::number_unsigned_t n) { return put(Json(n)); }
  bool number_float(Json::number_float_t d, const std::string&) { return put(Json(d)); }
  bool string(std::string& s) { return put(Json(std::move(s))); }
  bool binary(Json::binary_t& b) { return put(Json::binary(std::move(b))); }

  bool start_object(std::size_t) { return open(Json::object()); }
  bool start_array(std::size_t) {
    const bool list = stack_.size() == 1 && stack_[0]->is_object() && list_ == List::none;
    List which = List::none;
    if (list && top_key_ == "samples") which = List::samples;
    if (list && (top_key_ == "clicks" || top_key_ == "ups")) which = top_key_ == "clicks" ? List::clicks : List::ups;
    if (!open(Json::array())) return false;
    if (which != List::none) list_ = which, list_slot_ = stack_.back();
    return true;
  }
  bool key(std::string& k) {
    if (stack_.size() == 1) top_key_ = k;
    auto& obj = stack_.back()->get_ref<Json::object_t&>();
    // Straight onto the underlying vector: ordered_map::emplace would refuse a repeat.
    obj.Container::emplace_back(std::move(k), nullptr);
    pending_ = &obj.back().second;
    return true;
  }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    if (error_.empty()) error_ = ex.what();
    return false;
  }

  const std::string& error() const { return error_; }
  std::vector<TrackSample> samples;
  std::vector<TrackClick> clicks, ups;

 private:
  enum class List { none, samples, clicks, ups };

  bool too_deep() {
    if (stack_.size() < core::json::kMaxDepth) return false;
    error_ = "nesting deeper than " + std::to_string(core::json::kMaxDepth) + " levels";
    return true;
  }
  bool open(Json v) {
    if (too_deep()) return false;
    stack_.push_back(place(std::move(v)));
    return true;
  }
  bool close() {
    const bool was_list = stack_.back() == list_slot_;
    stack_.pop_back();
    if (was_list) {
      list_ = List::none, list_slot_ = nullptr;
      return true;
    }
    return element_done();
  }
  Json* place(Json v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Json* top = stack_.back();
    if (top == list_slot_) {
      element_ = std::move(v);
      return &element_;
    }
    if (top->is_array()) {
      top->push_back(std::move(v));
      return &top->back();
    }
    *pending_ = std::move(v);
    return pending_;
  }
  bool put(Json v) {
    place(std::move(v));
    return element_done();
  }
  // An element of a streamed list is complete once the stack is back at its list.
  bool element_done() {
    if (stack_.empty() || stack_.back() != list_slot_) return true;
    bool ok = list_ == List::samples ? keep(samples, TrackSample::read_json(element_))
                                     : keep(list_ == List::clicks ? clicks : ups, TrackClick::read_json(element_));
    element_ = Json();
    return ok;
  }
  template <class T>
  bool keep(std::vector<T>& into, core::Result<T> r) {
    if (!r) {
      error_ = r.error();
      return false;
    }
    into.push_back(std::move(*r));
    return true;
  }

  Json& root_;
  std::vector<Json*> stack_;
  Json* pending_ = nullptr;
  std::string top_key_;
  List list_ = List::none;
  Json* list_slot_ = nullptr;  // the placeholder of the list being streamed
  Json element_;
  std::string error_;
};

}  // namespace

core::Result<recording::TrackFileIn> parse_export_track(std::string_view text) {
  Json root;
  TrackSax sax(root);
  if (!Json::sax_parse(text.begin(), text.end(), &sax, nlohmann::detail::input_format_t::json, true))
    return core::Err(sax.error().empty() ? std::string("invalid JSON") : sax.error());
  auto t = recording::TrackFileIn::read_json(root);
  if (!t || !root.is_object()) return t;  // a track in array form was read as a whole tree
  t->samples = std::move(sax.samples);
  t->clicks = std::move(sax.clicks);
  t->ups = std::move(sax.ups);
  return t;
}

core::Result<recording::TrackFileIn> load_export_track(const std::string& path) {
  auto text = core::read_file(core::u8path(path), recording::kMaxTrackFileBytes);
  if (!text) return core::Err(text.error());
  if (core::sanitize_utf8(*text) != *text) return core::Err("stream did not contain valid UTF-8");
  return parse_export_track(*text);
}

}  // namespace exporter
