/*
 * Drives the tracker by hand, with a fake clock and a fake cursor source, to fix what a take's
 * track data must contain. Tests start a tracker, move the clock, sample, toggle marks or press
 * buttons, then collect the result with take_track_data, which hands it over once. Times are the
 * tracker's own, counted from its start with pauses taken out. The cursor fake is shared by the
 * whole program, while the clock and the last point are new for each test. The journal tests
 * follow a take from its running state to the rebuilt track file.
 */
#include <gtest/gtest.h>

#include "core/files.h"
#include "recording/journal_file.h"
#include "recording/markers.h"
#include "recording/tracker.h"
#include "recording/tracker_internal.h"
#include "support/fake_clock.h"
#include "support/temp_tree.h"
#include "unit/recording/fake_cursor_source.h"

namespace {

using namespace recording;
using std::chrono::milliseconds;
using testsupport::FakeClock;
using testsupport::FakeCursorSource;

// One fake for the whole program: the button listener is started once per process.
FakeCursorSource& fake_cursor() {
  // The initialiser of a function static runs once, on first use, so the source is installed a
  // single time however many tests ask for it.
  static auto fake = [] {
    auto f = std::make_shared<FakeCursorSource>();
    install_cursor_source(f);
    return f;
  }();
  return *fake;
}

class TrackerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The shared cursor still holds the previous test's state, so its position and client area are
    // put back here.
    cursor = &fake_cursor();
    cursor->move(100, 200);
    cursor->set_client_area(std::nullopt);
    clock = std::make_shared<FakeClock>();
    core::set_clock(clock);
  }
  // Otherwise this test's clock would stay set for whatever runs next.
  void TearDown() override { core::set_clock(nullptr); }

  void sample(Tracker& t) { tracker_sample_once(t, last); }
  void advance(int ms) { clock->advance(milliseconds(ms)); }

  FakeCursorSource* cursor = nullptr;
  std::shared_ptr<FakeClock> clock;
  std::optional<TrackPoint> last;
};


TEST_F(TrackerTest, PausedTimeIsLeftOutOfTrackerTime) {
  auto t = tracker_start_unsampled({}, true);
  sample(*t);
  advance(5000);
  sample(*t);
  tracker_pause(*t);
  advance(3000);
  sample(*t);  // paused: nothing
  tracker_resume(*t, clock->now());
  sample(*t);
  advance(1000);
  // A resume instant earlier than the pause adds nothing.
  tracker_pause(*t);
  tracker_resume(*t, core::Instant{clock->now().since_origin - milliseconds(500)});
  // A resume instant ahead of now: times go below the pause's until it passes.
  tracker_pause(*t);
  // Paused time is now 3000 + 2000 ms. The clock stands 9000 ms after the start, so the next
  // sample gets 9000 - 5000 = 4000, behind the earlier 5000; 2000 ms later the stop reads 11000 -
  // 5000 = 6000.
  tracker_resume(*t, clock->now() + milliseconds(2000));
  sample(*t);
  advance(2000);
  EXPECT_EQ(tracker_stop(*t), 6000u);

  auto d = take_track_data(*t);
  ASSERT_TRUE(d);
  std::vector<uint32_t> times;
  for (auto& s : d->samples) times.push_back(s.t);
  EXPECT_EQ(times, (std::vector<uint32_t>{0, 5000, 5000, 4000}));
  EXPECT_EQ(d->duration_ms, 6000u);
  EXPECT_FALSE(take_track_data(*t)) << "the second take finds nothing";
}

TEST_F(TrackerTest, SamplerRepeatsTheLastMappedPointAndSkipsUntilTheFirst) {
  auto t = tracker_start_unsampled({}, false);
  cursor->lose_cursor();
  sample(*t);  // nothing mapped yet: no sample
  cursor->move(7, -3);
  advance(8);
  sample(*t);
  cursor->lose_cursor();
  advance(8);
  sample(*t);
  auto d = take_track_data(*t);
  ASSERT_TRUE(d);
  // The first tick left nothing, the second maps (7, -3) at 8, and the third repeats that point at
  // 16 because the cursor is lost again.
  EXPECT_EQ(d->samples, (std::vector<TrackSample>{{8, 7, -3}, {16, 7, -3}}));
  // A second argument of false starts a native take, true a smooth one.
  EXPECT_TRUE(d->native);
}

TEST_F(TrackerTest, ZoomAndSpotlightSegments) {
  auto t = tracker_start_unsampled({}, true);
  cursor->move(-40, 60);
  advance(100);
  auto opened = toggle_zoom(*t);
  EXPECT_EQ(opened.outcome, ToggleOutcome::opened);
  EXPECT_EQ(opened.point, (TrackPoint{-40, 60}));
  cursor->move(500, 500);
  // Opened and closed both at 100, the segment is stored as 100 to 101, so it is not empty.
  auto closed = toggle_zoom(*t);  // same millisecond
  EXPECT_EQ(closed.outcome, ToggleOutcome::closed);
  EXPECT_EQ(closed.point, (TrackPoint{-40, 60})) << "a close reports the zoom's own point";

  EXPECT_EQ(toggle_holo(*t), ToggleOutcome::opened);
  advance(50);
  EXPECT_EQ(toggle_holo(*t), ToggleOutcome::closed);

  tracker_pause(*t);
  EXPECT_EQ(toggle_zoom(*t).outcome, ToggleOutcome::refused);
  EXPECT_EQ(toggle_holo(*t), ToggleOutcome::refused);
  tracker_resume(*t, clock->now());

  // Left open at the end: closed at the duration.
  advance(100);
  toggle_zoom(*t);
  toggle_holo(*t);
  advance(400);
  tracker_stop(*t);
  advance(1000);  // sampling goes on after the stop; the duration stays fixed
  auto d = take_track_data(*t);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->duration_ms, 650u);
  // Resuming at the pause instant costs no time: 100 + 50 + 100 = 250 opens the second pair, and
  // the stop 400 ms later closes both at 650.
  EXPECT_EQ(d->zooms, (std::vector<TrackZoom>{{100, 101, -40, 60}, {250, 650, 500, 500}}));
  EXPECT_EQ(d->holos, (std::vector<TrackHolo>{{100, 150}, {250, 650}}));

  EXPECT_EQ(toggle_zoom(*t).outcome, ToggleOutcome::refused) << "no start after the take";
}

TEST_F(TrackerTest, ButtonsRecordedForSmoothTakesOnly) {
  using M = ButtonMessage;
  // Both trackers run during the same presses, so the difference in their data comes from the
  // second argument alone.
  auto native = tracker_start_unsampled({}, false);
  auto smooth = tracker_start_unsampled({}, true);
  cursor->move(10, 20);
  advance(30);
  for (M m : {M::left_down, M::left_up, M::right_down, M::right_up, M::middle_down, M::middle_up})
    ASSERT_TRUE(cursor->press(m));
  tracker_pause(*smooth);
  cursor->press(M::left_down);  // paused: not recorded
  tracker_resume(*smooth, clock->now());
  auto d = take_track_data(*smooth);
  ASSERT_TRUE(d);
  // Three downs land in clicks, each at tracker time 30, and three ups in ups; the press during
  // the pause is in neither.
  EXPECT_EQ(d->clicks, (std::vector<TrackClick>{{30, 10, 20, "left"}, {30, 10, 20, "right"}, {30, 10, 20, "middle"}}));
  EXPECT_EQ(d->ups.size(), 3u);
  EXPECT_FALSE(d->native);
  cursor->press(M::left_down);  // after the take
  auto n = take_track_data(*native);
  ASSERT_TRUE(n);
  EXPECT_TRUE(n->clicks.empty());
  EXPECT_TRUE(n->ups.empty());
}

TEST_F(TrackerTest, ATakeBeingFinishedKeepsItsDataWhileTheNextRecords) {
  auto first = tracker_start_unsampled({}, true);
  cursor->move(1, 1);
  sample(*first);
  cursor->press(ButtonMessage::left_down);
  toggle_holo(*first);
  advance(200);
  tracker_stop(*first);

  // The next take starts before the first one's data was taken.
  auto second = tracker_start_unsampled({}, true);
  cursor->move(2, 2);
  // The first take needs a last point of its own here, because the fixture's now serves the
  // second.
  std::optional<TrackPoint> first_last{TrackPoint{1, 1}};
  tracker_sample_once(*first, first_last);
  sample(*second);
  cursor->press(ButtonMessage::right_down);

  auto a = take_track_data(*first);
  auto b = take_track_data(*second);
  ASSERT_TRUE(a && b);
  // The tick and the press after the stop left nothing in the first take, and its open spotlight
  // was closed at 200. The second counts from its own start, so its entries are at 0 although the
  // clock had moved on.
  EXPECT_EQ(a->samples, (std::vector<TrackSample>{{0, 1, 1}}));
  EXPECT_EQ(a->clicks, (std::vector<TrackClick>{{0, 1, 1, "left"}}));
  EXPECT_EQ(a->holos, (std::vector<TrackHolo>{{0, 200}}));
  EXPECT_EQ(b->samples, (std::vector<TrackSample>{{0, 2, 2}}));
  EXPECT_EQ(b->clicks, (std::vector<TrackClick>{{0, 2, 2, "right"}}));
  EXPECT_TRUE(b->holos.empty());
}

TEST_F(TrackerTest, WindowTargetsMapIntoVideoPixels) {
  TrackTarget target{TrackTarget::Mode::window, 42, 1280, 720};
  auto t = tracker_start_unsampled(target, true);

  struct Case {
    ClientArea area;
    int32_t x, y;
    TrackPoint want;
  };
  // The point is taken relative to the client area's corner, then both axes are multiplied by the
  // smaller of 1280/w and 720/h. The second case gives (420 - 100) * 2 = 640 and (230 - 50) * 2 =
  // 360.
  const Case cases[] = {
      {{100, 50, 1280, 720}, 100, 50, {0, 0}},       // the client area's corner
      {{100, 50, 640, 360}, 420, 230, {640, 360}},   // scaled up by 2
      {{0, 0, 2560, 720}, 1001, 0, {501, 0}},        // the smaller ratio wins; 500.5 rounds away from 0
      {{0, 0, 2560, 720}, -1001, 0, {-501, 0}},      // also below zero
      {{0, 0, 1280, 720}, -50, 900, {-50, 900}},     // outside the window: not clamped
  };
  for (const auto& c : cases) {
    cursor->set_client_area(c.area);
    auto p = screen_to_video_point(*t, c.x, c.y);
    ASSERT_TRUE(p);
    EXPECT_EQ(*p, c.want) << c.x << "," << c.y;
  }
  // Neither a missing client area nor one of zero width can be scaled, so no point comes back.
  for (auto bad : {std::optional<ClientArea>{}, std::optional<ClientArea>{ClientArea{0, 0, 0, 720}}}) {
    cursor->set_client_area(bad);
    EXPECT_FALSE(screen_to_video_point(*t, 5, 5));
  }
  // Minimised: the zoom opens at the video's centre.
  auto z = toggle_zoom(*t);
  EXPECT_EQ(z.point, (TrackPoint{640, 360}));

  tracker_set_window(*t, 43);  // a window take keeps window mode with the new handle
  cursor->set_client_area(ClientArea{0, 0, 1280, 720});
  EXPECT_TRUE(screen_to_video_point(*t, 1, 1));
  tracker_discard(*t);
  EXPECT_FALSE(take_track_data(*t));
}

TEST(MarkerFractions, ArePlacesInTheCapturedAreaClampedToIt) {
  const janelas::MonitorGeom geom{0, 1, 1920, 0, 1280, 720};
  struct Case {
    TrackPoint p;
    double fx, fy;
  };
  // Unlike window points, fractions are held within 0 to 1: (5000 - 1920) / 1280 is about 2.4 and
  // becomes 1.0. The last pixel inside stays just below 1.
  const Case cases[] = {
      {{1920, 0}, 0.0, 0.0},
      {{1920 + 1279, 360}, 1279.0 / 1280, 0.5},
      {{100, -20}, 0.0, 0.0},       // on another monitor, left of and above the area
      {{5000, 9000}, 1.0, 1.0},
  };
  for (const auto& c : cases) {
    auto [fx, fy] = point_fractions(geom, c.p);
    EXPECT_EQ(fx, c.fx) << c.p.x;
    EXPECT_EQ(fy, c.fy) << c.p.y;
  }
  // A default result gives the centre of the area, 0.5 on both axes.
  EXPECT_EQ(serialize_zoom_toggle_result({}), R"({"ok":false,"open":false,"fx":0.5,"fy":0.5})");
  EXPECT_EQ(serialize_zoom_toggle_result({true, true, 1.0, 0.0}), R"({"ok":true,"open":true,"fx":1.0,"fy":0.0})");
  EXPECT_EQ(serialize_holo_toggle_result({true, false}), R"({"ok":true,"open":false})");
}

}  // namespace

namespace {

TEST_F(TrackerTest, TheJournalHoldsWhatAKilledTakeWouldLose) {
  using M = ButtonMessage;
  testsupport::TempTree dir;
  const std::string take = core::path_utf8(dir / "T.mp4");
  auto t = tracker_start_unsampled({}, true);
  const janelas::MonitorGeom geom{0, 0, 10, 20, 640, 480};
  // The header holds what the track file will need later, and the callback supplies the start
  // offset, 120, that the parsed journal returns.
  tracker_keep_journal(*t, take, {false, 30, geom}, [] { return 120u; });
  const std::string path = journal_path(take);
  EXPECT_EQ(path, core::path_utf8(dir / ".ondararec" / "T.journal"));
  cursor->move(110, 220);
  sample(*t);
  advance(10);
  ASSERT_TRUE(cursor->press(M::left_down));
  ASSERT_TRUE(cursor->press(M::left_up));
  EXPECT_EQ(toggle_holo(*t), ToggleOutcome::opened);
  advance(5);
  EXPECT_EQ(toggle_holo(*t), ToggleOutcome::closed);
  tracker_flush_journal(*t);
  EXPECT_EQ(toggle_zoom(*t).outcome, ToggleOutcome::opened);  // still open when the take dies
  advance(40);
  sample(*t);
  tracker_flush_journal(*t);
  tracker_flush_journal(*t);  // nothing new: only the time again

  // The process dies in the middle of a line.
  auto text = core::read_file(core::u8path(path));
  ASSERT_TRUE(text.ok()) << text.error();
  // The torn line is added to a copy of the text, so the file on disk stays whole for the rebuild
  // below. The reader must drop that line and keep those before it.
  auto j = parse_journal(*text + "[\"s\",55,1");
  ASSERT_TRUE(j);
  EXPECT_EQ(j->header.fps, 30u);
  EXPECT_EQ(j->header.geom, geom);
  EXPECT_EQ(j->start_offset_ms, 120u);
  const TrackData d = *take_track_data(*t);  // what a finish would have written
  EXPECT_EQ(j->data.duration_ms, d.duration_ms);
  EXPECT_EQ(j->data.samples, d.samples);
  EXPECT_EQ(j->data.clicks, d.clicks);
  EXPECT_EQ(j->data.ups, d.ups);
  EXPECT_EQ(j->data.zooms, d.zooms);
  EXPECT_EQ(j->data.holos, d.holos);
  // No closing was written: the zoom opened at 10 + 5 = 15 ends at 55, the last time flushed.
  EXPECT_EQ(j->data.zooms, (std::vector<TrackZoom>{{15, 55, 110, 220}}));
  EXPECT_FALSE(j->data.native);
  EXPECT_FALSE(parse_journal("not a header\n[\"t\",1,0]\n"));

  // The recovery writes the take's track file from it, in captured-area pixels.
  const std::string rebuilt = core::path_utf8(dir / "T (recuperado).mp4");
  // Taking the data did not release the journal. The tracker holds it until t.reset(), and a
  // rebuild before that must refuse.
  ASSERT_TRUE(journal_in_use(path));
  EXPECT_FALSE(rebuild_track_from_journal(take, rebuilt));  // the take still holds it
  t.reset();
  ASSERT_TRUE(rebuild_track_from_journal(take, rebuilt));
  auto track = load_track_file(sidecar_path(rebuilt));
  ASSERT_TRUE(track.ok()) << track.error();
  // The journal keeps desktop positions; the rebuild subtracts the area's corner, 110 - 10 = 100
  // and 220 - 20 = 200.
  EXPECT_EQ(track->samples.front(), (TrackSample{0, 100, 200}));
  EXPECT_EQ(track->start_offset_ms, 120u);
  EXPECT_EQ(track->zooms, (std::vector<TrackZoom>{{15, 55, 100, 200}}));
  // A successful rebuild removes the journal, so the same take is not recovered twice.
  EXPECT_FALSE(core::exists_quietly(path));
}

TEST_F(TrackerTest, AFinishedOrDiscardedTakeLeavesNoJournal) {
  testsupport::TempTree dir;
  const std::string take = core::path_utf8(dir / "F.mp4");
  auto t = tracker_start_unsampled({}, true);
  tracker_keep_journal(*t, take, {false, 30, {}}, nullptr);
  // The file is there as soon as journaling starts, before any sample or flush, and even with a
  // null offset callback.
  ASSERT_TRUE(core::exists_quietly(journal_path(take)));
  tracker_discard(*t);
  EXPECT_FALSE(core::exists_quietly(journal_path(take)));
}

}  // namespace
