// The finish of a take against its physical floor, measured in the same run: the join
// of the segments against copying the same bytes into one file, and the audio mix
// against a plain AAC encode of the same two sound files. Takes of several lengths,
// recorded as the capture writes them (1080p30 fragmented segments, two 48 kHz stereo
// float WAV files). Not a test.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "core/files.h"
#include "bench_ffmpeg.h"
#include "core/process.h"
#include "recording/audio_mix.h"
#include "recording/segment_join.h"

namespace fs = std::filesystem;
using bench::Clock;

namespace {

using bench::ffmpeg;
using bench::since;

// With a keyframe at least every 60 frames and a fragment cut at each one, a fragment spans at
// most 2 s at 30 fps. The index at the front is empty, so the join meets the layout of a live
// capture and not of a finished MP4.
bool make_segment(const fs::path& p, int seconds) {
  return ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30:duration=" + std::to_string(seconds), "-c:v",
                 "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-g", "60", "-movflags",
                 "+frag_keyframe+empty_moov+default_base_moof", core::path_utf8(p)});
}

bool make_wav(const fs::path& p, int seconds, int hz) {
  return ffmpeg({"-f", "lavfi", "-i",
                 "aevalsrc=0.3*sin(2*PI*" + std::to_string(hz) + "*t):s=48000:c=stereo:d=" + std::to_string(seconds),
                 "-c:a", "pcm_f32le", core::path_utf8(p)});
}

// Reads every file once, so both sides of a ratio start from a warm cache.
void warm(const std::vector<fs::path>& files) {
  std::vector<char> buf(1 << 20);
  for (const auto& f : files) {
    std::ifstream in(f, std::ios::binary);
    // A short last block makes read() fail but leaves its size in gcount(), so 2.5 MiB takes two
    // full passes and one of half a block; the next read gets 0 bytes and ends the loop.
    while (in.read(buf.data(), std::streamsize(buf.size())) || in.gcount() > 0) {
    }
  }
}

double copy_bytes(const std::vector<fs::path>& from, const fs::path& to) {
  auto t0 = Clock::now();
  std::ofstream out(to, std::ios::binary | std::ios::trunc);
  std::vector<char> buf(1 << 20);
  for (const auto& f : from) {
    std::ifstream in(f, std::ios::binary);
    while (in.read(buf.data(), std::streamsize(buf.size())) || in.gcount() > 0) out.write(buf.data(), in.gcount());
  }
  // Hands the stream's buffered bytes to the system before the clock is read; it doesn't wait for
  // the disk.
  out.flush();
  return since(t0);
}

uint64_t total_bytes(const std::vector<fs::path>& files) {
  uint64_t n = 0;
  for (const auto& f : files) n += fs::file_size(f);
  return n;
}

// Measures one length in a fixed order: segments, copy, join, sound files, plain encode, mix. The
// mix needs the joined take, and whatever only prepares input stays outside the timers. A failed
// preparation returns early and leaves its files to the cleanup in main.
void bench_take(const fs::path& dir, int seconds) {
  const int segments = 3;
  // Whole seconds per segment, at least 1: asking for 100 gives 3 x 33 = 99 s, asking for 2 gives
  // 3 s. Later figures therefore use each * segments, not the requested length.
  const int each = std::max(1, seconds / segments);
  const std::string stem = core::path_utf8(dir / ("OndaraRec bench " + std::to_string(seconds)));
  std::vector<std::string> segs;
  std::vector<fs::path> seg_paths;
  for (int i = 0; i < segments; ++i) {
    segs.push_back(stem + ".part" + std::to_string(i) + ".mp4");
    seg_paths.push_back(core::u8path(segs.back()));
    if (!make_segment(seg_paths.back(), each)) {
      std::fprintf(stderr, "could not make a segment\n");
      return;
    }
  }
  const uint64_t bytes = total_bytes(seg_paths);
  warm(seg_paths);
  const double copy_s = copy_bytes(seg_paths, dir / "copy.bin");
  fs::remove(dir / "copy.bin");

  const std::string take = stem + ".mp4";
  auto t0 = Clock::now();
  recording::concat_segments(segs, take, false);
  const double join_s = since(t0);

  const fs::path sys = core::u8path(stem + ".sys.wav"), mic = core::u8path(stem + ".mic.wav");
  // As long as the joined take, so both encodes process the same duration of sound.
  if (!make_wav(sys, each * segments, 440) || !make_wav(mic, each * segments, 660)) return;
  warm({sys, mic, core::u8path(take)});
  t0 = Clock::now();
  // The floor for the mix: decode both files, sum them unscaled and encode one AAC stream, with no
  // video read or written.
  ffmpeg({"-i", core::path_utf8(sys), "-i", core::path_utf8(mic), "-filter_complex",
          "[0:a][1:a]amix=inputs=2:duration=longest:normalize=0[a]", "-map", "[a]", "-c:a", "aac", "-b:a", "192k",
          core::path_utf8(dir / "plain.m4a")});
  const double aac_s = since(t0);
  fs::remove(dir / "plain.m4a");

  t0 = Clock::now();
  // A failure is only noted at the end of the printed row; the time up to it is still shown.
  const bool mixed = recording::mux_audio_tracks(take, {{core::path_utf8(sys), false, 120}, {core::path_utf8(mic), true, 80}}, 200);
  const double mix_s = since(t0);

  std::printf("%4d s take, %6.1f MB in %d segments\n", each * segments, double(bytes) / 1e6, segments);
  std::printf("  join %7.3f s   copy of the same bytes %7.3f s   ratio %6.2f\n", join_s, copy_s, join_s / copy_s);
  std::printf("  mix  %7.3f s   plain AAC encode       %7.3f s   ratio %6.2f%s\n", mix_s, aac_s, mix_s / aac_s,
              mixed ? "" : "   (the mix failed)");
  // Scaled to a minute so that lengths compare: 5 s of finishing for a 600 s take prints 0.500.
  std::printf("  finish (join + mix) %7.3f s, %.3f s per minute of take\n", join_s + mix_s,
              (join_s + mix_s) * 60.0 / (each * segments));
  fs::remove(core::u8path(take));
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> lengths;
  for (int i = 1; i < argc; ++i) lengths.push_back(std::stoi(argv[i]));
  // Without arguments, one take of 600 s, made of three 200 s segments.
  if (lengths.empty()) lengths = {600};
  const fs::path dir = core::temp_dir() / "ondararec_finish_bench";
  fs::create_directories(dir);
  for (int s : lengths) bench_take(dir, s);
  std::error_code ec;
  // The error_code form keeps a failed cleanup from throwing once the results are out.
  fs::remove_all(dir, ec);
  return 0;
}
