/*
 * Decides whether the installed ffmpeg can serve a capture, and words the refusal when it cannot.
 * ffmpeg_can_capture takes the lists, which lists_question obtains by running two queries and
 * parsing their text into sets of names, and checks the needs of a window or monitor against them.
 * Unknown lists are kept apart from lists that lack something: only the latter refuse a capture.
 */
#include "recording/ffmpeg_features.h"

#include "recording/asked_once.h"
#include "recording/ffmpeg_encoder.h"

namespace recording {

namespace {

// The words are views into `line`, valid only while its text lives; the parsers copy the names
// they keep.
std::vector<std::string_view> words(std::string_view line) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
    size_t j = i;
    while (j < line.size() && line[j] != ' ' && line[j] != '\t' && line[j] != '\r') ++j;
    if (j > i) out.push_back(line.substr(i, j - i));
    i = j;
  }
  return out;
}

template <class F>
void each_line(std::string_view text, F f) {
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    // Without a newline the length is npos, so an unterminated last line is still passed on; a
    // final newline adds no empty line.
    f(text.substr(0, nl));
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
}

// Each position holds a dot or its own letter: for "TSC", "T.C" passes, while "V.." and "TS" do
// not.
bool flag_column(std::string_view w, std::string_view letters) {
  if (w.size() != letters.size()) return false;
  for (size_t i = 0; i < w.size(); ++i)
    if (w[i] != '.' && w[i] != letters[i]) return false;
  return true;
}

}  // namespace

// " TSC amix              N->A       Audio mixing.": flags, name, its pads, a description;
// the legend above the list has "=" where the pads would be.
std::optional<std::set<std::string>> parse_filter_list(std::string_view out) {
  bool header = false;
  std::set<std::string> names;
  each_line(out, [&](std::string_view line) {
    if (!header) {
      header = line.rfind("Filters:", 0) == 0;
      return;
    }
    auto w = words(line);
    if (w.size() >= 3 && flag_column(w[0], "TSC") && w[2].find("->") != std::string_view::npos)
      names.emplace(w[1]);
  });
  // No names means the text was not understood; an empty set would make every needed filter look
  // missing.
  if (names.empty()) return std::nullopt;
  return names;
}

// " V....D libx264   libx264 H.264 / AVC ...": the list begins after the legend's
// closing " ------".
std::optional<std::set<std::string>> parse_encoder_list(std::string_view out) {
  bool listing = false;
  std::set<std::string> names;
  each_line(out, [&](std::string_view line) {
    auto w = words(line);
    if (!listing) {
      // The separator is a lone word of three or more dashes. Until it is seen nothing is kept, or
      // a legend line such as " V..... = Video" would add "=" as an encoder.
      listing = w.size() == 1 && w[0].find_first_not_of('-') == std::string_view::npos && w[0].size() >= 3;
      return;
    }
    // Only the width and the first letter of the flags are checked; the other five may vary.
    if (w.size() >= 2 && w[0].size() == 6 && (w[0][0] == 'V' || w[0][0] == 'A' || w[0][0] == 'S'))
      names.emplace(w[1]);
  });
  if (names.empty()) return std::nullopt;
  return names;
}

CaptureNeeds ddagrab_needs(bool window) {
  // libx264 is what every capture falls back to, and aac what the sound is mixed with.
  return {{window ? "gfxcapture" : "ddagrab", "hwdownload", "format"}, {"libx264", "aac"}};
}

core::Result<void> check_capture_needs(const FfmpegLists& lists, const CaptureNeeds& needs, bool window) {
  std::vector<std::string> missing;
  for (const auto& f : needs.filters)
    if (!lists.filters.count(f)) missing.push_back("o filtro " + f);
  for (const auto& e : needs.encoders)
    if (!lists.encoders.count(e)) missing.push_back("o codificador " + e);
  if (missing.empty()) return {};
  std::string list;
  // The last item is joined with " e ", the earlier ones with commas: three missing items read "a,
  // b e c", and one alone has no separator.
  for (size_t i = 0; i < missing.size(); ++i)
    list += (i == 0 ? "" : i + 1 == missing.size() ? " e " : ", ") + missing[i];
  return core::Err(std::string("O ffmpeg instalado não consegue gravar ") + (window ? "janelas" : "monitores") +
                   ": falta" + (missing.size() > 1 ? "m " : " ") + list +
                   ". Instale ao lado do OndaraRec um ffmpeg recente e completo.");
}

namespace {
AskedOnce<std::optional<FfmpegLists>>& lists_question() {
  static AskedOnce<std::optional<FfmpegLists>> q([]() -> std::optional<FfmpegLists> {
    auto filters = query_ffmpeg({"-hide_banner", "-filters"});
    if (!filters || !filters->status.success()) return std::nullopt;
    auto encoders = query_ffmpeg({"-hide_banner", "-encoders"});
    if (!encoders || !encoders->status.success()) return std::nullopt;
    auto f = parse_filter_list(filters->out);
    auto e = parse_encoder_list(encoders->out);
    // Both lists or neither: with one absent, everything needed from it would be reported as
    // missing.
    if (!f || !e) return std::nullopt;
    return FfmpegLists{std::move(*f), std::move(*e)};
  });
  return q;
}
}  // namespace

const std::optional<FfmpegLists>& ffmpeg_lists() { return lists_question().get(); }

const std::optional<FfmpegLists>* ffmpeg_lists_if_known() { return lists_question().answered(); }

core::Result<void> ffmpeg_can_capture(bool window) {
  const auto& lists = ffmpeg_lists();
  // Without lists nothing can be proved missing, so the capture is allowed to try.
  if (!lists) return {};
  return check_capture_needs(*lists, capture_needs(window), window);
}

}  // namespace recording
