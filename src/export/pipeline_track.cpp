#include "export/pipeline_track.h"

#include <vector>

#include "core/files.h"
#include "core/json_tree_sax.h"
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
class TrackSax : public core::json::TreeSax<TrackSax> {
 public:
  using TreeSax::TreeSax;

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
    return TreeSax::key(k);
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    if (error_.empty()) error_ = ex.what();
    return false;
  }

  std::vector<TrackSample> samples;
  std::vector<TrackClick> clicks, ups;

 private:
  friend class core::json::TreeSax<TrackSax>;
  enum class List { none, samples, clicks, ups };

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
    if (!stack_.empty() && stack_.back() == list_slot_) {
      element_ = std::move(v);
      return &element_;
    }
    return TreeSax::place(std::move(v));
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

  std::string top_key_;
  List list_ = List::none;
  Json* list_slot_ = nullptr;  // the placeholder of the list being streamed
  Json element_;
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
