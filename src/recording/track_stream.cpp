// The track file's reader. It builds the document as the strict parser does (a repeated
// key kept as a second entry, so the record reader refuses it), except for the elements
// of the five top-level lists: each is read into its record as soon as it is complete,
// and the list stays empty in the tree. The tree costs about 130 bytes a sample, a
// record 12; a reader that needs no cursor points keeps none.
//
// A damaged element (a negative or fractional time, a wrong length, a segment that ends
// before it starts) is left out alone: the rest of the take's track still serves. A file
// that is no JSON, or whose shape is not a track's, reads as damaged as a whole.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

#include "core/files.h"
#include "core/mp4_probe.h"
#include "core/json_tree_sax.h"
#include "recording/track_file.h"

namespace recording {

namespace {

class TrackSax : public core::json::TreeSax<TrackSax> {
 public:
  TrackSax(Json& root, TrackParts parts) : TreeSax(root), parts_(parts) {}

  // While a list of cursor points is passed over, nothing is built: only the nesting
  // is followed, to find the list's end.
  bool null() { return skipping() || TreeSax::null(); }
  bool boolean(bool b) { return skipping() || TreeSax::boolean(b); }
  bool number_integer(Json::number_integer_t n) { return skipping() || TreeSax::number_integer(n); }
  bool number_unsigned(Json::number_unsigned_t n) { return skipping() || TreeSax::number_unsigned(n); }
  bool number_float(Json::number_float_t d, const std::string& t) { return skipping() || TreeSax::number_float(d, t); }
  bool string(std::string& v) { return skipping() || TreeSax::string(v); }
  bool binary(Json::binary_t& b) { return skipping() || TreeSax::binary(b); }
  bool start_object(std::size_t n) {
    if (skip_depth_ > 0) return descend();
    return TreeSax::start_object(n);
  }
  bool end_object() {
    if (skip_depth_ > 1) return --skip_depth_, true;
    return TreeSax::end_object();
  }
  bool end_array() {
    if (skip_depth_ > 1) return --skip_depth_, true;
    if (skip_depth_ == 1) skip_depth_ = 0;  // the list itself closes below
    return TreeSax::end_array();
  }

  bool start_array(std::size_t) {
    if (skip_depth_ > 0) return descend();
    List which = List::none;
    if (stack_.size() == 1 && stack_[0]->is_object() && list_ == List::none) {
      if (top_key_ == "samples") which = List::samples;
      else if (top_key_ == "clicks") which = List::clicks;
      else if (top_key_ == "ups") which = List::ups;
      else if (top_key_ == "zooms") which = List::zooms;
      else if (top_key_ == "holos") which = List::holos;
    }
    if (!open(Json::array())) return false;
    if (which != List::none) list_ = which, list_slot_ = stack_.back();
    const bool points = which == List::samples || which == List::clicks || which == List::ups;
    if (points && parts_ == TrackParts::segments) skip_depth_ = 1;
    return true;
  }
  bool key(std::string& k) {
    if (skip_depth_ > 0) return true;
    if (stack_.size() == 1) top_key_ = k;
    return TreeSax::key(k);
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    if (error_.empty()) error_ = ex.what();
    return false;
  }

  TrackLists lists;

 private:
  friend class core::json::TreeSax<TrackSax>;
  enum class List { none, samples, clicks, ups, zooms, holos };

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
    const bool points = parts_ == TrackParts::all;
    switch (list_) {
      case List::samples: if (points) keep(lists.samples, TrackSample::read_json(element_)); break;
      case List::clicks: if (points) keep(lists.clicks, TrackClick::read_json(element_)); break;
      case List::ups: if (points) keep(lists.ups, TrackClick::read_json(element_)); break;
      case List::zooms: keep(lists.zooms, TrackZoom::read_json(element_)); break;
      case List::holos: keep(lists.holos, TrackHolo::read_json(element_)); break;
      case List::none: break;
    }
    element_ = Json();
    return true;
  }
  template <class T>
  void keep(std::vector<T>& into, core::Result<T> r) {
    if (r && entry_is_sound(*r)) into.push_back(std::move(*r));
    else ++lists.dropped;
  }

  bool skipping() const { return skip_depth_ > 0; }
  bool descend() {
    if (stack_.size() + skip_depth_ >= core::json::kMaxDepth) {
      error_ = "nesting deeper than " + std::to_string(core::json::kMaxDepth) + " levels";
      return false;
    }
    ++skip_depth_;
    return true;
  }

  TrackParts parts_;
  size_t skip_depth_ = 0;  // 1 inside a list passed over, more inside its elements
  std::string top_key_;
  List list_ = List::none;
  Json* list_slot_ = nullptr;  // the placeholder of the list being streamed
  Json element_;
};

template <class Parse>
core::Result<TrackFileIn> read_track(Parse&& parse, TrackParts parts) {
  Json root;
  TrackSax sax(root, parts);
  if (!parse(sax))
    return core::Err(sax.error().empty() ? std::string("invalid JSON") : sax.error());
  auto t = TrackFileIn::read_json(root);
  if (!t || !root.is_object()) {
    // The array form was read as a whole tree, by the same lenient lists.
    if (t && parts == TrackParts::segments) t->samples.clear(), t->clicks.clear(), t->ups.clear();
    return t;
  }
  t->samples = std::move(sax.lists.samples);
  t->clicks = std::move(sax.lists.clicks);
  t->ups = std::move(sax.lists.ups);
  t->zooms = std::move(sax.lists.zooms);
  t->holos = std::move(sax.lists.holos);
  return t;
}

}  // namespace

core::Result<TrackFileIn> parse_track_file(std::string_view text, TrackParts parts) {
  return read_track(
      [&](TrackSax& sax) {
        return Json::sax_parse(text.begin(), text.end(), &sax, nlohmann::detail::input_format_t::json, true);
      },
      parts);
}

core::Result<TrackFileIn> load_track_file(const std::string& path, uint64_t limit, TrackParts parts) {
  // A plain file only: a FIFO or a device named like a track would never end.
  const auto p = core::u8path(path);
  std::error_code ec;
  if (!std::filesystem::is_regular_file(p, ec) || ec) return core::Err(core::kNotAFileText);
  auto size = core::file_size(p);
  if (!size) return core::Err(size.error());
  if (*size > limit) return core::Err(core::kFileTooLargeText);
  std::ifstream in;
  std::vector<char> buffer(size_t(1) << 16);
  in.rdbuf()->pubsetbuf(buffer.data(), std::streamsize(buffer.size()));
  in.open(p, std::ios::binary);
  if (!in) return core::Err("não consegui abrir a trilha");
  return read_track(
      [&](TrackSax& sax) {
        return Json::sax_parse(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), &sax,
                               nlohmann::detail::input_format_t::json, true);
      },
      parts);
}

uint64_t track_bytes_for(std::optional<double> take_seconds) {
  const double s = take_seconds && *take_seconds > 0 ? std::min(*take_seconds, kLongestTakeSeconds) : kLongestTakeSeconds;
  return kTrackBytesBase + uint64_t((s + 60.0) * double(kTrackBytesPerSecond));
}

std::optional<double> take_length_seconds(const std::string& take) {
  const auto p = core::u8path(take);
  if (auto d = core::probe_mp4_duration(p)) return d;
  auto tracks = core::probe_mp4_tracks(p);
  if (tracks && tracks->video_seconds && *tracks->video_seconds > 0) return tracks->video_seconds;
  return std::nullopt;
}

void bound_track_to_video(TrackCapture& d, uint32_t start_offset_ms, uint64_t video_ms) {
  const uint64_t end64 = uint64_t(start_offset_ms) + video_ms;
  const uint32_t end = uint32_t(std::min<uint64_t>(end64, UINT32_MAX));
  auto after = [&](const auto& e) { return e.t > end; };
  d.samples.erase(std::remove_if(d.samples.begin(), d.samples.end(), after), d.samples.end());
  d.clicks.erase(std::remove_if(d.clicks.begin(), d.clicks.end(), after), d.clicks.end());
  d.ups.erase(std::remove_if(d.ups.begin(), d.ups.end(), after), d.ups.end());
  auto cut = [&](auto& list) {
    list.erase(std::remove_if(list.begin(), list.end(), [&](const auto& seg) { return seg.start >= end; }), list.end());
    for (auto& seg : list) seg.end = std::min(seg.end, end);
  };
  cut(d.zooms);
  cut(d.holos);
  d.duration_ms = end;
}

}  // namespace recording
