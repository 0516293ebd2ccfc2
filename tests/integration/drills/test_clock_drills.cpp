// Real-time drills of the take's one clock, with the program driven as a user drives it:
// a take whose screen flashes and whose system sound beeps at the same instants, with
// twenty pauses, on a quiet machine and beside busy loops; a capture slowed to half
// speed; quick takes on a loaded machine. Each checks what the user was promised: the
// take holds the seconds recorded (from the instants of asking start, pause, resume and
// stop), its sound, picture and cursor in step, and the start and resume answer at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <thread>

#include "clock_support.h"
#include "core/files.h"
#include "drill_support.h"
#include "support/pulse_session.h"
#include "integration/recording/recording_session.h"
#include "integration/recording_finish/take_checks.h"
#include "support/temp_tree.h"
#include "support/unavailable.h"

using namespace testsupport;
using core::json::Json;
namespace fs = std::filesystem;
using std::chrono::milliseconds;

namespace {

constexpr double kFrame = 1.0 / 30;  // the drills' takes are recorded at 30 fps
constexpr int kBusyLoops = 24;
// Sound against picture, as broadcasting tolerates it: at most 40 ms early, 60 ms late.
constexpr double kSoundEarliest = -0.040, kSoundLatest = 0.060;
constexpr double kAnswerBound = 0.5;

// The flashing window, inside the recorded monitor and away from where the pointer goes.
constexpr int kWinX = 80, kWinY = 80, kWinW = 160, kWinH = 120;
constexpr int kRestX = 600, kRestY = 400;

std::string s(const fs::path& p) { return core::path_utf8(p); }

std::string fixed(double v, int digits = 2) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.*f", digits, v);
  return buf;
}

void sleep_until(SteadyClock::time_point t) { std::this_thread::sleep_until(t); }
SteadyClock::time_point after(SteadyClock::time_point t, double seconds) {
  return t + std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(seconds));
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The recorded spans, from the instants the user asked for each start or resume to the
// next pause or stop.
struct Spans {
  std::vector<std::pair<SteadyClock::time_point, SteadyClock::time_point>> list;
  double sum() const {
    double t = 0;
    for (auto& [a, b] : list) t += seconds_between(a, b);
    return t;
  }
  // What each stream may differ from their sum: 0.1 s and a frame for each segment.
  double tolerance() const { return 0.1 + kFrame * double(list.size()); }
};

// Each stream of the take lasts the recorded spans.
void expect_lengths(const std::string& what, const TakeLengths& l, const Spans& spans, bool cursor = true) {
  std::cout << "drill " << what << " lengths: recorded " << fixed(spans.sum()) << " s in " << spans.list.size()
            << " spans, " << l.text() << " (allowed +-" << fixed(spans.tolerance()) << " s)" << std::endl;
  EXPECT_NEAR(l.picture, spans.sum(), spans.tolerance()) << what << ": the picture lasts the recorded spans";
  EXPECT_NEAR(l.sound, spans.sum(), spans.tolerance()) << what << ": the sound lasts the recorded spans";
  if (cursor) {
    EXPECT_NEAR(l.cursor, spans.sum(), spans.tolerance()) << what << ": the cursor track lasts the recorded spans";
  }
}

void report_answers(const std::string& what, const std::vector<double>& starts, const std::vector<double>& resumes) {
  std::vector<double> all = starts;
  all.insert(all.end(), resumes.begin(), resumes.end());
  std::ostringstream o;
  o << "drill answers " << what << ": start_recording";
  if (starts.size() == 1)
    o << " " << fixed(starts[0]) << " s";
  else
    o << " median " << fixed(median(starts)) << " s, worst " << fixed(*std::max_element(starts.begin(), starts.end()))
      << " s";
  if (!resumes.empty())
    o << "; resume_recording median " << fixed(median(resumes)) << " s, worst "
      << fixed(*std::max_element(resumes.begin(), resumes.end())) << " s";
  std::cout << o.str() << std::endl;
}

class ClockDrill : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!session().ok()) ONDARA_UNAVAILABLE(session().error());
    if (!drill_pulse().ok()) ONDARA_UNAVAILABLE(drill_pulse().error());
    static const int raised = raise_servers();
    if (raised < 2) std::cout << "drill clock: (the X and sound servers run without real-time priority)" << std::endl;
  }
  static RecordingSession& session() { return RecordingSession::get(); }
  const janelas::MonitorGeom& monitor() const { return monitor_; }
  janelas::MonitorGeom monitor_ = RecordingSession::get().monitor();
  TempTree dir;

  void sync_drill(bool loaded);
};

// Twenty-one segments of 1 to 3 s and the twenty pauses between them.
constexpr double kSegments[] = {2.0, 1.0, 3.0, 1.5, 2.5, 1.2, 2.8, 1.8, 2.2, 1.4, 2.6,
                                1.0, 3.0, 1.6, 2.4, 1.3, 2.7, 2.0, 1.1, 2.9, 2.0};
constexpr double kPauses[] = {0.5, 1.0, 0.7, 0.5, 1.2, 0.6, 0.9, 0.5, 1.0, 0.8,
                              0.5, 1.1, 0.6, 0.7, 1.0, 0.5, 0.9, 0.6, 0.8, 0.5};
constexpr int kFlashes = int(std::size(kSegments));

// Flash i is told by its grey level, its beep by its pitch, its pointer jump by where.
unsigned flash_level(int i) { return unsigned(255 - 6 * i); }
double beep_pitch(int i) { return 600.0 + 80.0 * i; }
int jump_x(int i) { return 700 + 20 * i; }
constexpr int kJumpY = 450;

void ClockDrill::sync_drill(bool loaded) {
  const std::string label = loaded ? "sync beside " + std::to_string(kBusyLoops) + " busy loops" : "sync quiet";
  Beeper beeper("ondara_sys");
  ASSERT_TRUE(beeper.ok()) << beeper.error();
  FlashWindow window(kWinX, kWinY, kWinW, kWinH);
  ASSERT_TRUE(window.ok()) << "the flash window cannot be opened";
  window.dark(kRestX, kRestY);
  std::optional<CpuLoad> load;
  if (loaded) {
    load.emplace(kBusyLoops);
    if (!load->ok()) ONDARA_UNAVAILABLE("stress-ng cannot be started");
  }
  LiveDriver driver;
  ASSERT_TRUE(driver.ok());
  const std::string take = s(dir / "sincronia.mp4");
  SinkRecording sink("ondara_sys", dir / "pia.raw");

  struct Flash {
    SteadyClock::time_point shown, heard;
  };
  std::vector<Flash> flashes(kFlashes);
  std::vector<size_t> start_like, others;  // the commands' numbers
  Spans spans;
  bool realtime = false;
  {
    RealtimeThread rt;  // the drill's own instants stay exact beside the load
    realtime = rt.ok();
    size_t n = driver.send("start_recording", drill_start_args(take, monitor(), true));
    start_like.push_back(n);
    auto begun = driver.asked(n);
    for (int i = 0; i < kFlashes; ++i) {
      sleep_until(after(begun, kSegments[i] / 2 - 0.06));
      auto heard = beeper.beep(beep_pitch(i));
      ASSERT_TRUE(heard) << "the beep could not be played";
      sleep_until(*heard);
      flashes[i] = {window.flash(flash_level(i), jump_x(i), kJumpY), *heard};
      sleep_until(after(flashes[i].shown, 0.3));
      window.dark(kRestX, kRestY);
      sleep_until(after(begun, kSegments[i]));
      if (i + 1 == kFlashes) {
        n = driver.send("stop_recording");
        others.push_back(n);
        spans.list.push_back({begun, driver.asked(n)});
        break;
      }
      n = driver.send("pause_recording");
      others.push_back(n);
      spans.list.push_back({begun, driver.asked(n)});
      sleep_until(after(driver.asked(n), kPauses[i]));
      n = driver.send("resume_recording");
      start_like.push_back(n);
      begun = driver.asked(n);
    }
  }
  std::vector<double> starts, resumes;
  for (size_t k = 0; k < start_like.size(); ++k) {
    auto a = driver.answer(start_like[k]);
    ASSERT_TRUE(a) << "no answer to command " << start_like[k];
    EXPECT_TRUE(a->ok) << a->error();
    (k == 0 ? starts : resumes).push_back(a->after_s());
  }
  for (size_t n : others) {
    auto a = driver.answer(n);
    ASSERT_TRUE(a) << "no answer to command " << n;
    EXPECT_TRUE(a->ok) << a->error();
  }
  EXPECT_TRUE(driver.finish());
  load.reset();
  std::vector<double> pitches;
  for (int i = 0; i < kFlashes; ++i) pitches.push_back(beep_pitch(i));
  std::map<int, int> played;  // each beep's onsets in what the sink played (an underrun may split one)
  const auto sink_beeps = beeps_in_samples(sink.heard(), pitches);
  for (const auto& b : sink_beeps) ++played[int(std::lround((b.hz - 600.0) / 80.0))];
  if (int(played.size()) != kFlashes)
    for (const auto& b : sink_beeps) std::cout << "  the sink played " << fixed(b.hz, 0) << " Hz at " << fixed(b.t, 3) << " s" << std::endl;
  std::cout << "drill " << label << ": the sink itself played " << played.size() << " of " << kFlashes << " beeps"
            << std::endl;
  ASSERT_EQ(int(played.size()), kFlashes) << "the drill's beeps did not all reach the sink";
  for (const auto& [i, n] : played)
    if (n > 1) std::cout << "  beep " << i << " reached the sink in " << n << " pieces" << std::endl;
  if (!realtime) std::cout << "drill " << label << ": (the drill's own threads ran without real-time priority)" << std::endl;

  // What the take shows of each flash.
  std::map<int, double> picture, level, sound, jump;
  for (const auto& f : flashes_in_picture(take, monitor(), kWinX, kWinY, kWinW, kWinH)) {
    const int i = int(std::lround((255.0 - f.level) / 6.0));
    if (i >= 0 && i < kFlashes && !picture.count(i)) picture[i] = f.t, level[i] = f.level;
  }
  for (const auto& b : beeps_in_sound(take, pitches)) {
    const int i = int(std::lround((b.hz - 600.0) / 80.0));
    if (!sound.count(i)) sound[i] = b.t;
  }
  for (int i = 0; i < kFlashes; ++i)
    if (auto t = pointer_at(take, jump_x(i), kJumpY)) jump[i] = *t;

  struct Row {
    int i;
    double offset;
    std::optional<double> cursor;
  };
  std::vector<Row> rows;
  double sound_placed = 0, picture_placed = 0;
  for (int i = 0; i < kFlashes; ++i) {
    std::ostringstream line;
    line << "  flash " << i << ":";
    if (picture.count(i)) line << " picture " << fixed(picture[i], 3) << " s (grey " << fixed(level[i], 0) << ")";
    if (sound.count(i)) line << " sound " << fixed(sound[i], 3) << " s";
    if (jump.count(i)) line << " pointer " << fixed(jump[i], 3) << " s";
    // Where the asked spans put the flash: the spans before it whole, and its place in its own.
    double asked_at = seconds_between(spans.list[size_t(i)].first, flashes[i].shown);
    for (int k = 0; k < i; ++k) asked_at += seconds_between(spans.list[size_t(k)].first, spans.list[size_t(k)].second);
    line << " (asked timeline " << fixed(asked_at, 3) << " s)";
    if (sound.count(i)) sound_placed = std::max(sound_placed, std::fabs(sound[i] - asked_at));
    if (picture.count(i)) picture_placed = std::max(picture_placed, std::fabs(picture[i] - asked_at));
    // The beep came this much after the flash, by the drill's own clock.
    const double played_late = seconds_between(flashes[i].shown, flashes[i].heard);
    if (picture.count(i) && sound.count(i)) {
      Row r{i, sound[i] - picture[i] - played_late, std::nullopt};
      if (jump.count(i)) r.cursor = jump[i] - picture[i];
      line << " offset " << ms_text(r.offset) << " ms (beep played " << ms_text(played_late) << " ms from the flash)";
      if (r.cursor) line << ", pointer " << ms_text(*r.cursor) << " ms";
      rows.push_back(r);
    }
    std::cout << line.str() << std::endl;
  }
  std::cout << "drill " << label << ": against the timeline of the asked spans the sound lies up to "
            << ms_text(sound_placed).substr(1) << " ms off, the picture up to " << ms_text(picture_placed).substr(1)
            << " ms" << std::endl;
  std::cout << "drill " << label << ": each flash was on the screen within " << ms_text(window.worst_round_trip_s()).substr(1)
            << " ms of its request" << std::endl;
  std::cout << "drill " << label << ": seen " << picture.size() << " flashes, heard " << sound.size() << " beeps, found "
            << jump.size() << " pointer jumps of " << kFlashes << std::endl;
  EXPECT_EQ(int(picture.size()), kFlashes) << "every flash is in the picture";
  EXPECT_EQ(int(sound.size()), kFlashes) << "every beep is in the sound";
  EXPECT_EQ(int(jump.size()), kFlashes) << "every pointer jump is in the cursor track";
  if (!rows.empty()) {
    const double first = rows.front().offset;
    double drift = 0, cursor_worst = 0;
    int outside = 0;
    for (const auto& r : rows) {
      drift = std::max(drift, std::fabs(r.offset - first));
      if (r.offset < kSoundEarliest || r.offset > kSoundLatest) ++outside;
      if (r.cursor) cursor_worst = std::max(cursor_worst, std::fabs(*r.cursor));
      EXPECT_LE(std::fabs(r.offset - first), kFrame + 0.020) << "flash " << r.i << ": the sound drifted from the picture";
      EXPECT_GE(r.offset, kSoundEarliest) << "flash " << r.i << ": the sound comes too early";
      EXPECT_LE(r.offset, kSoundLatest) << "flash " << r.i << ": the sound comes too late";
      if (r.cursor) {
        EXPECT_LE(std::fabs(*r.cursor), kFrame + 0.020) << "flash " << r.i << ": the pointer jump is off the flash";
      }
    }
    std::cout << "drill " << label << ": offsets (sound minus picture) at the start " << ms_text(first)
              << " ms, the middle " << ms_text(rows[rows.size() / 2].offset) << " ms, the end "
              << ms_text(rows.back().offset) << " ms; worst drift " << ms_text(drift).substr(1) << " ms; "
              << outside << " of " << rows.size() << " outside EBU R37 (-40..+60 ms); pointer jump off the flash by "
              << ms_text(cursor_worst).substr(1) << " ms at worst" << std::endl;
  }
  expect_lengths(label, take_lengths(take), spans);
  report_answers(label, starts, resumes);
  if (loaded) {
    for (double a : starts) EXPECT_LE(a, kAnswerBound) << "start_recording answers at once beside the load";
    for (double a : resumes) EXPECT_LE(a, kAnswerBound) << "resume_recording answers at once beside the load";
  }
}

TEST_F(ClockDrill, SoundPictureAndCursorStayInStepOnAQuietMachine) { sync_drill(false); }
TEST_F(ClockDrill, SoundPictureAndCursorStayInStepBesideBusyLoops) { sync_drill(true); }

// A capture that runs at half of real time, as on a machine too slow for it: the take
// keeps every second of its sound, its picture is held where frames are missing, and the
// stop says so in a sentence.
TEST_F(ClockDrill, ACaptureAtHalfSpeedKeepsItsSoundAndSaysSo) {
  Beeper beeper("ondara_sys");
  ASSERT_TRUE(beeper.ok()) << beeper.error();
  LiveDriver driver(s(slowed_ffmpeg_folder(dir.path(), 0.5)));
  ASSERT_TRUE(driver.ok());
  const std::string take = s(dir / "lenta.mp4");
  constexpr int kSeconds = 5;  // in each of two segments, one beep a second
  Spans spans;
  std::vector<size_t> commands;
  int beeps = 0;
  {
    RealtimeThread rt;
    size_t n = driver.send("start_recording", drill_start_args(take, monitor(), true));
    commands.push_back(n);
    auto begun = driver.asked(n);
    for (int segment = 0; segment < 2; ++segment) {
      for (int k = 0; k < kSeconds; ++k) {
        sleep_until(after(begun, 0.5 + k));
        if (beeper.beep(1000)) ++beeps;
      }
      sleep_until(after(begun, kSeconds));
      n = driver.send(segment == 0 ? "pause_recording" : "stop_recording");
      commands.push_back(n);
      spans.list.push_back({begun, driver.asked(n)});
      if (segment == 1) break;
      sleep_until(after(driver.asked(n), 1.0));
      n = driver.send("resume_recording");
      commands.push_back(n);
      begun = driver.asked(n);
    }
  }
  std::optional<LiveDriver::Answer> stopped;
  for (size_t n : commands) {
    auto a = driver.answer(n);
    ASSERT_TRUE(a) << "no answer to command " << n;
    EXPECT_TRUE(a->ok) << a->error();
    stopped = a;
  }
  EXPECT_TRUE(driver.finish());
  const auto lengths = take_lengths(take);
  const auto heard = beeps_in_sound(take, {1000.0});
  const bool said = stopped->value.is_object() && stopped->value.contains("aviso") &&
                    stopped->value["aviso"].is_string() && !stopped->value["aviso"].get<std::string>().empty();
  std::cout << "drill capture at half speed: recorded " << fixed(spans.sum()) << " s, " << lengths.text() << ", "
            << heard.size() << " of " << beeps << " beeps heard; the stop answered " << core::json::dump(stopped->value)
            << std::endl;
  std::string at;
  for (const auto& b : heard) at += " " + fixed(b.t, 2);
  std::cout << "  beeps heard at (s):" << at << "; asked at 0.50 .. 4.50 and 5.50 .. 9.50" << std::endl;
  expect_lengths("capture at half speed", lengths, spans);
  EXPECT_EQ(int(heard.size()), beeps) << "every second of the sound is kept";
  EXPECT_TRUE(said) << "the stop says that the picture was held: " << core::json::dump(stopped->value);
}

// Ten quick takes of 1.5 s beside busy loops: each holds the 1.5 s between the presses,
// neither shorter nor longer, and the start answers at once.
TEST_F(ClockDrill, ShortTakesBesideBusyLoopsHoldTheirSeconds) {
  CpuLoad load(kBusyLoops);
  if (!load.ok()) ONDARA_UNAVAILABLE("stress-ng cannot be started");
  LiveDriver driver;
  ASSERT_TRUE(driver.ok());
  constexpr double kHold = 1.5;
  int held = 0;
  std::vector<double> starts;
  for (int i = 1; i <= 10; ++i) {
    SCOPED_TRACE(i);
    const std::string take = s(dir / ("curta " + std::to_string(i) + ".mp4"));
    Spans spans;
    size_t started, stopped;
    {
      RealtimeThread rt;
      started = driver.send("start_recording", drill_start_args(take, monitor(), true));
      sleep_until(after(driver.asked(started), kHold));
      stopped = driver.send("stop_recording");
      spans.list.push_back({driver.asked(started), driver.asked(stopped)});
    }
    auto a = driver.answer(started), b = driver.answer(stopped);
    ASSERT_TRUE(a && b) << "a command went unanswered";
    starts.push_back(a->after_s());
    EXPECT_TRUE(a->ok) << a->error();
    EXPECT_TRUE(b->ok) << b->error();
    const auto l = take_lengths(take);
    std::cout << "drill short take " << i << " of " << fixed(spans.sum()) << " s beside " << kBusyLoops
              << " busy loops: " << l.text() << "; start answered after " << fixed(a->after_s()) << " s" << std::endl;
    const bool right = std::fabs(l.picture - kHold) <= 0.1 && std::fabs(l.sound - kHold) <= 0.1 &&
                       std::fabs(l.cursor - kHold) <= 0.1;
    if (right) ++held;
    EXPECT_TRUE(right) << "a take of 1.5 s holds 1.5 +- 0.1 s: " << l.text();
    expect_lengths("short take " + std::to_string(i), l, spans);
  }
  std::cout << "drill short takes: " << held << " of 10 held 1.50 +- 0.10 s" << std::endl;
  std::string left;
  for (const auto& e : fs::directory_iterator(dir.path())) left += " \"" + s(e.path().filename()) + "\"";
  std::cout << "  left in the folder:" << left << std::endl;
  report_answers("short takes beside " + std::to_string(kBusyLoops) + " busy loops", starts, {});
  for (double a : starts) EXPECT_LE(a, kAnswerBound) << "start_recording answers at once beside the load";
}

}  // namespace
