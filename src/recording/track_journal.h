// A running take's track as it is gathered: the tracker appends what is new every
// quarter second, one JSON array a line, so that a take cut off by a crash or a kill
// keeps its cursor track; the recovery rebuilds the take's track file from it. A take
// that finishes deletes its journal after writing its track file.
//
// Lines: a header object {"native","fps","monitor"}, then ["s",t,x,y] samples,
// ["c",t,x,y,button] presses, ["u",t,x,y,button] releases, ["z",start,end,x,y] and
// ["h",start,end] closed segments, ["o",zoomStart,x,y,holoStart] the open ones (-1 for
// none) and ["t",time,startOffsetMs] the tracker time of each write. Positions are the
// tracker's, before the track file's shift to the captured area.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "janelas/records.h"
#include "recording/track_file.h"

namespace recording {

// ".ondararec/<stem name>.journal" beside the take, or "<stem>.journal" when that folder
// cannot be made (the track file's own rules).
std::string journal_path(const std::string& take);
std::string journal_path_for_write(const std::string& take);

struct JournalHeader {
  bool native = false;
  uint32_t fps = 0;
  janelas::MonitorGeom geom;
};
std::string journal_header_line(const JournalHeader& h);

struct JournalTrack {
  JournalHeader header;
  uint32_t start_offset_ms = 0;
  TrackCapture data;  // open segments closed at the last time written
};
// Reads a journal's text; a line cut off by the crash (or any line that does not read)
// is passed over. None without a readable header.
std::optional<JournalTrack> parse_journal(std::string_view text);

// Journals are read whole; a longer one is refused (about 48 hours of samples).
constexpr uint64_t kMaxJournalBytes = uint64_t(512) << 20;

// Writes the track file of `output` from the journal of `take` and then deletes the
// journal; gives the journal's start offset (the take's start-up latency as far as it
// was known). None when there is no journal, it is held by a running take, it cannot
// be read, or the track could not be written (the journal then stays).
std::optional<uint32_t> rebuild_track_from_journal(const std::string& take, const std::string& output);

}  // namespace recording
