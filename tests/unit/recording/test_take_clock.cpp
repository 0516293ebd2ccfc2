/*
 * Checks the arithmetic that puts a take's picture on the same clock as the rest of it. A take is
 * a list of recorded spans with pauses between them; plan_picture lays the captured segments over
 * those spans, and concat_script turns the resulting plan into text for ffmpeg's concat demuxer.
 * Other tests cover the notice about held picture, the wait for a capture to catch up with a
 * pause, and the journal from which spans and segments are read back after a crash. No real time
 * passes: every instant is a fixed offset from kZero.
 */
#include <gtest/gtest.h>

#include "recording/take_clock.h"

using namespace recording;
using std::chrono::milliseconds;

namespace {

const core::Instant kZero{std::chrono::seconds(1000)};
core::Instant at(int64_t ms) { return kZero + milliseconds(ms); }
Nanos ms(int64_t v) { return milliseconds(v); }
// One frame at about 30 per second. Half of it is some 16.7 ms, so a first frame 10 ms late needs
// no hold.
const Nanos kFrame = std::chrono::microseconds(33'333);

// Quotes without escaping, so the script test depends only on concat_script.
std::optional<std::string> plain(const std::string& p) { return "file '" + p + "'"; }

}  // namespace

TEST(TakeClock, LengthIsTheSumOfTheSpansAndTakeTimeSkipsThePauses) {
  // The spans last 2000, 1500 and 0 ms. An instant in the second span counts from 2000, so 5300
  // gives 2000 + 300 = 2300; 7000 is clamped to the span's end at 6500 and gives 3500.
  const std::vector<ClockSpan> spans{{at(0), at(2000)}, {at(5000), at(6500)}, {at(9000), at(8000)}};
  EXPECT_EQ(take_length(spans), ms(3500));  // a span ending before it begins counts 0
  EXPECT_EQ(take_time(spans, 0, at(1200)), ms(1200));
  EXPECT_EQ(take_time(spans, 1, at(5300)), ms(2300));
  EXPECT_EQ(take_time(spans, 1, at(4000)), ms(2000));  // clamped into its span
  EXPECT_EQ(take_time(spans, 1, at(7000)), ms(3500));
}

TEST(TakeClock, PicturePlacedByCaptureTimeCutToItsSpanAndHeldWhereNoFrameIs) {
  struct Case {
    const char* what;
    std::vector<ClockSpan> spans;
    std::vector<PlacedSegment> segments;
    // Each segment gives its path, the index of its span, the instant of its first frame and its
    // length. Each entry gives the path, the point where the file is cut and the time it fills in
    // the take.
    std::vector<PictureEntry> entries;
    int64_t held_ms;
  };
  // In the slow resume, the second span starts at take time 2000 and its first frame comes 300 ms
  // later. So "a" is cut at 2000, where its span ends, but lasts 2300, and "b" fills the other
  // 1700. After a drop inside one span the cut moves up to the next run's start, 3500, because no
  // pause lies between them. A first frame that comes after the stop is used only when no other
  // segment has a picture, as the last case shows.
  const Case cases[] = {
      {"a capture in step with its span", {{at(0), at(3000)}}, {{"a", 0, at(0), ms(3000)}}, {{"a", ms(3000), ms(3000)}}, 0},
      {"first frame under half a frame late: no hold", {{at(0), at(3000)}}, {{"a", 0, at(10), ms(2990)}},
       {{"a", ms(3000), ms(3000)}}, 0},
      {"slow to start: its first frame held from the press",
       {{at(0), at(3000)}},
       {{"a", 0, at(400), ms(2600)}},
       {{"a", kFirstFrameOnly, ms(400)}, {"a", ms(2600), ms(2600)}},
       400},
      {"behind at the stop: cut at the stop, the last frame held to it",
       {{at(0), at(3000)}},
       {{"a", 0, at(0), ms(2000)}},
       {{"a", ms(3000), ms(3000)}},
       1000},
      {"frames after the pause are cut, the resume's slow start held by the frame before",
       {{at(0), at(2000)}, {at(5000), at(7000)}},
       {{"a", 0, at(0), ms(2250)}, {"b", 1, at(5300), ms(1700)}},
       {{"a", ms(2000), ms(2300)}, {"b", ms(1700), ms(1700)}},
       300},
      {"a resume that never captured: its span held whole",
       {{at(0), at(1000)}, {at(2000), at(2500)}, {at(3000), at(4000)}},
       {{"a", 0, at(0), ms(1000)}, {"c", 2, at(3000), ms(1000)}},
       {{"a", ms(1000), ms(1500)}, {"c", ms(1000), ms(1000)}},
       500},
      {"a capture drop inside a span: the gap held, both runs on the clock",
       {{at(0), at(6000)}},
       {{"a", 0, at(0), ms(2000)}, {"b", 0, at(3500), ms(2500)}},
       {{"a", ms(3500), ms(3500)}, {"b", ms(2500), ms(2500)}},
       1500},
      {"a length not known counts as filling its room", {{at(0), at(2000)}}, {{"a", 0, at(0), ms(0)}},
       {{"a", ms(2000), ms(2000)}}, 0},
      {"a capture that seems to start before its span begins with it",
       {{at(0), at(1000)}, {at(2000), at(3000)}},
       {{"a", 0, at(0), ms(1000)}, {"b", 1, at(1900), ms(1100)}},
       {{"a", ms(1000), ms(1000)}, {"b", ms(1000), ms(1000)}},
       0},
      {"a segment of a span that is gone, or after its span, is left out",
       {{at(0), at(1000)}},
       {{"a", 0, at(0), ms(1000)}, {"x", 0, at(1500), ms(100)}, {"y", 4, at(0), ms(100)}},
       {{"a", ms(1000), ms(1000)}},
       0},
      {"no frame at all: everything held, nothing to join", {{at(0), at(1000)}}, {}, {}, 1000},
      {"the first frame came after the stop: it holds the whole take",
       {{at(0), at(1500)}},
       {{"a", 0, at(2100), ms(30)}},
       {{"a", kFirstFrameOnly, ms(1500)}},
       1500},
  };
  for (const auto& c : cases) {
    const PicturePlan p = plan_picture(c.spans, c.segments, kFrame);
    EXPECT_EQ(p.entries, c.entries) << c.what;
    EXPECT_EQ(p.held, ms(c.held_ms)) << c.what;
    EXPECT_EQ(p.total, take_length(c.spans)) << c.what;
    Nanos sum{0};
    for (const auto& e : p.entries) sum += e.duration;
    // With no segments there are no entries to add up, although the total is still the take's
    // length.
    if (!p.entries.empty()) {
      EXPECT_EQ(sum, p.total) << c.what << ": the picture lasts the take";
    }
  }
}

TEST(TakeClock, FramesTheCaptureRepeatedCountAsHeld) {
  // A capture that fell behind keeps its constant rate by repeating frames: its file is as
  // long as its span, but those seconds were not captured.
  const Nanos frame = ms(40);
  const std::vector<ClockSpan> spans{{at(0), at(3000)}};
  struct Case {
    const char* what;
    PlacedSegment seg;
    int64_t held_ms;
  };
  // 25 repeats of 40 ms are 1000 ms. A file that ends 1000 ms short adds its gap to that, giving
  // 2000, and 500 repeats would be 20 s, so the result is capped at the take's 3000.
  const Case cases[] = {
      {"none repeated", {"a", 0, at(0), ms(3000), 0}, 0},
      {"a second of repeats", {"a", 0, at(0), ms(3000), 25}, 1000},
      {"repeats beside a short end", {"a", 0, at(0), ms(2000), 25}, 2000},
      {"never more than the take", {"a", 0, at(0), ms(2000), 500}, 3000},
  };
  for (const auto& c : cases) {
    const PicturePlan p = plan_picture(spans, {c.seg}, frame);
    EXPECT_EQ(p.held, ms(c.held_ms)) << c.what;
    EXPECT_EQ(p.entries, (std::vector<PictureEntry>{{"a", ms(3000), ms(3000)}})) << c.what << ": the join is the same";
  }
}

TEST(TakeClock, ConcatScriptAndTheLastFrameHold) {
  PicturePlan p;
  p.entries = {{"/t/a.part0.mp4", kFirstFrameOnly, ms(400)}, {"/t/a.part0.mp4", ms(2600), ms(2600)}};
  p.total = ms(3000);
  // A first-frame-only entry gets an outpoint of one microsecond, which lets a single frame
  // through, and its duration line then stretches that frame over 400 ms.
  EXPECT_EQ(concat_script(p, plain),
            "file '/t/a.part0.mp4'\noutpoint 0.000001\nduration 0.400000\n"
            "file '/t/a.part0.mp4'\noutpoint 2.600000\nduration 2.600000\n");
  // A single path that cannot be written as a list line voids the whole script, so no segment goes
  // missing unnoticed.
  EXPECT_EQ(concat_script(p, [](const std::string&) -> std::optional<std::string> { return std::nullopt; }),
            std::nullopt);
  // The filter counts in time-base units: the time left from the packet to the end of the take,
  // but not less than the packet's own duration.
  EXPECT_EQ(hold_last_frame_filter(std::chrono::microseconds(41'250'500)),
            "setts=duration='max(DURATION,(41.250500-PTS*TB)/TB)'");
}

TEST(TakeClock, TheStopSpeaksOnlyWhenOverATenthWasHeld) {
  PicturePlan p;
  p.total = ms(41'000);
  // Exactly a tenth of 41 s, which is still silent. The 11,760 ms below are over it and are shown
  // rounded, with a decimal comma, as 11,8 s.
  p.held = ms(4100);
  EXPECT_EQ(held_picture_notice(p), std::nullopt);
  p.held = ms(11'760);
  EXPECT_EQ(held_picture_notice(p),
            "O computador não acompanhou a gravação da tela: 11,8 s da imagem repetem o quadro anterior, para que o "
            "som e o cursor sigam juntos com ela.");
  // The held time is still 11,760 ms here, but a take of length 0 has no tenth to compare with and
  // gets no notice.
  p.total = ms(0);
  EXPECT_EQ(held_picture_notice(p), std::nullopt);
}

TEST(TakeClock, CatchingUpToThePauseWithinItsBound) {
  struct Case {
    const char* what;
    // The output position is a length counted from the origin, passed on in microseconds; the
    // other three are instants. An output of 4900 ms with the origin at 100 lies exactly at the
    // pause asked at 5000.
    int64_t out_ms, began_ms, moved_ms, now_ms;
    CatchUp expected;
  };
  // origin at 100 ms, the pause asked at 5000 ms
  const Case cases[] = {
      {"behind and moving", 4000, 5000, 5900, 6000, CatchUp::wait},
      {"reached the asked instant", 4900, 5000, 5900, 6000, CatchUp::reached},
      {"a still window sends nothing", 3000, 5000, 5000, 7000, CatchUp::stalled},
      {"moving but never there", 4000, 5000, 14'990, 15'000, CatchUp::out_of_time},
      {"still starting: nothing written yet", 0, 5000, 5000, 9000, CatchUp::wait},
      {"never started", 0, 5000, 5000, 15'000, CatchUp::out_of_time},
  };
  // Two seconds without movement count as stalled once something has been written, while four
  // seconds with no output at all still wait. Ten seconds after the catch-up began, time is up in
  // both the moving and the never-started case.
  for (const auto& c : cases)
    EXPECT_EQ(catch_up_step(at(100), c.out_ms * 1000, at(5000), at(c.began_ms), at(c.moved_ms), at(c.now_ms)),
              c.expected)
        << c.what;
}

TEST(TakeClock, SpanJournalReadsBackWhatWasWrittenAndSkipsTheRest) {
  // The stray end line and the garbage sit between two good spans, so reading must go on after a
  // line it skips.
  std::string text = journal_span_begin(kZero, at(0)) + journal_segment(kZero, 0, at(350)) +
                     journal_segment(kZero, 0, at(420)) + journal_span_end(kZero, at(2000)) + "garbage\n" + "e 2500\n" +  // no open span
                     journal_span_begin(kZero, at(4000)) + journal_segment(kZero, 1, std::nullopt) +
                     "s 2 9";  // cut off by the crash
  const SpanJournal j = parse_span_journal(text, ms(5500));
  ASSERT_EQ(j.spans.size(), 2u);
  EXPECT_EQ(j.spans[0], std::make_pair(ms(0), ms(2000)));
  EXPECT_EQ(j.spans[1], std::make_pair(ms(4000), ms(5500)));  // open: up to what was kept
  EXPECT_TRUE(j.last_open);
  ASSERT_EQ(j.segments.size(), 2u);
  EXPECT_EQ(j.segments[0], (JournalSegment{0, 0, ms(420)}));  // its later line tells it better
  EXPECT_EQ(j.segments[1], (JournalSegment{1, 1, std::nullopt}));
  const Nanos us100 = std::chrono::microseconds(100);
  // Journal times are in microseconds. With no kept length to close it, an open span ends where it
  // began and counts 0.
  EXPECT_EQ(parse_span_journal("b 100\n", std::nullopt).spans.back(), std::make_pair(us100, us100));
}
