// Writes the fuzz targets' first inputs, one folder per target under the folder given:
// what the program itself writes or sends (track files, command payloads, page and
// file addresses, update manifests and their signatures) and the MP4 headers of the
// probe's tests.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "context/embedded_assets.h"
#include "core/json.h"
#include "fuzz_paths.h"
#include "host/page_scheme.h"
#include "recording/track_file.h"
#include "support/mp4_boxes.h"
#include "support/test_signer.h"

namespace fs = std::filesystem;
using core::json::Json;

namespace {

// Each input goes to a file of its own, seed-0, seed-1 and so on in list order. Binary mode keeps
// line breaks and raw MP4 bytes as they are, and a file of the same name is replaced, so another
// run with the same lists ends with the same files.
void write_all(const fs::path& dir, const std::vector<std::string>& inputs) {
  fs::create_directories(dir);
  for (size_t i = 0; i < inputs.size(); ++i)
    std::ofstream(dir / ("seed-" + std::to_string(i)), std::ios::binary) << inputs[i];
}

// The second text reuses the first one's struct: ups, zooms, holos and the times carry over, and
// only native, samples and clicks change. The bare object is for the parser's handling of absent
// fields.
std::vector<std::string> track_files() {
  recording::TrackFileOut t;
  t.native = true;
  t.video = "Gravação 1.mp4";
  t.fps = 60;
  t.monitor = {0, 1, -1920, 0, 1920, 1080};
  t.start_offset_ms = 120;
  t.duration_ms = 5000;
  // The -3 here and the -1920 in the monitor put signed numbers into the text.
  t.samples = {{0, 10, 10}, {16, 11, 12}, {33, 400, -3}};
  t.clicks = {{100, 11, 12, "left"}, {900, 400, 3, "right"}};
  t.ups = {{180, 11, 12, "left"}};
  t.zooms = {{200, 1200, 50, 60}};
  t.holos = {{1500, 2500}};
  std::vector<std::string> out;
  out.push_back(*recording::serialize_track_file(t));
  t.native = false;
  t.samples.clear();
  t.clicks = {{1, 2, 3, "middle"}};
  out.push_back(*recording::serialize_track_file(t));
  out.push_back("{}");
  return out;
}

// The shapes differ in which keys are there: a null janela beside a region, a janela object
// without a region, and an empty object last.
std::vector<std::string> payloads() {
  const Json monitor{{"adapter", 0}, {"output", 0}, {"x", 0}, {"y", 0}, {"w", 1280}, {"h", 720}};
  const std::vector<Json> all = {
      Json{{"path", "/tmp/gravacoes/Gravação.mp4"},
           {"fps", 30},
           {"monitor", monitor},
           {"smooth", true},
           {"region", Json{{"x", 10}, {"y", 20}, {"w", 640}, {"h", 360}}},
           {"janela", nullptr},
           {"audioMic", true},
           {"audioSystem", false}},
      Json{{"janela", Json{{"hwnd", 4194305}, {"titulo", "Janela"}}}, {"monitor", monitor}, {"fps", 60}},
      Json{{"x", 0}, {"y", 0}, {"w", 1280}, {"h", 720}, {"larg", 320}},
      Json{{"hwnd", 4194305}, {"larg", 200}},
      Json{{"videoPath", "/tmp/g.mp4"},
           {"style", Json{{"shape", 1}, {"color", "#ff8800"}, {"outline", true}, {"shadow", false}, {"clickStyle", 2}}}},
      Json{{"dir", "/tmp"}},
      Json{{"mic", true}, {"system", true}},
      Json::object(),
  };
  std::vector<std::string> out;
  for (const auto& j : all) out.push_back(core::json::dump(j));
  return out;
}

// The fifth input writes its moov by hand with a size field of 0, which in MP4 means that the box
// runs to the end of the file. The fourth puts a box with a 64-bit size ahead of moov, so the walk
// has to step over it. Two days are 172800 s, the upper bound fuzz_mp4_probe holds a probed
// duration to.
std::vector<std::string> mp4_headers() {
  using namespace testsupport::mp4;
  return {ftyp_box() + box("moov", mvhd0(1000, 5000)),
          ftyp_box() + box("moov", box("trak", "xx") + mvhd0(90000, 45000)),
          ftyp_box() + box("moov", mvhd1(600, 600 * 90)),
          ftyp_box() + box64("mdat", std::string(200, 'm')) + box("moov", mvhd0(1000, 2000)),
          ftyp_box() + be32(0) + "moov" + mvhd0(1000, 1500),
          // A fragmented take whose header claims two days: the fragments' walk.
          fragmented_video(172800000, 4, 6)};
}

std::vector<std::string> page_uris() {
  std::vector<std::string> out = {host::page_url(""), host::page_url("index.html?x=1#y"), host::page_url("a%20b.html"),
                                  "https://example.invalid/index.html"};
  const auto map = context::embedded_assets().map;
  // Four addresses are fixed, so at most eight come from the compiled-in pages. Each key must hold
  // at least one character, since substr(1) throws on an empty string.
  for (size_t i = 0; i < map.entry_count && out.size() < 12; ++i)
    if (map.entries[i].key) out.push_back(host::page_url(std::string(map.entries[i].key, map.entries[i].key_len).substr(1)));
  return out;
}

std::vector<std::string> local_file_requests() {
  const std::string file = (fuzzing::local_files_dir() / "take.mp4").string();
  const std::string host = "Host: 127.0.0.1:" + std::to_string(fuzzing::kLocalFilesPort) + "\r\n";
  // The file's path is absolute, so two slashes follow the token: the separator and the path's own
  // first one.
  const std::string target = std::string("/") + fuzzing::kLocalFilesToken + "/" + file;
  // The ranges take the three forms HTTP has: 10-99 is 90 bytes, -50 is the last 50, and 5000-
  // runs from there to the end. The last two inputs are no requests but a bare range value and a
  // percent-encoded path.
  return {"GET " + target + " HTTP/1.1\r\n" + host + "\r\n",
          "GET " + target + " HTTP/1.1\r\n" + host + "Range: bytes=10-99\r\n\r\n",
          "HEAD " + target + "?t=1 HTTP/1.1\r\n" + host + "Range: bytes=-50\r\n\r\n",
          "GET " + target + " HTTP/1.1\r\n" + host + "Range: bytes=5000-\r\n\r\n",
          "bytes=0-",
          "%2Ftmp%2Fa.mp4"};
}

// A manifest as the release feed serves it, with a signature of a made key.
std::vector<std::string> update_manifests() {
  const testsupport::TestSigner signer;
  const std::string sig = signer.sign(std::string("installer"), "timestamp:1\tfile:OndaraRec-0.4.9-setup.exe");
  // One entry serves under both platform names, because fuzz_update_manifest asks for the nsis
  // kind and for the empty one. The second manifest has only the plain name and the third has no
  // platform.
  const Json entry{{"url", "https://example.invalid/OndaraRec-0.4.9-setup.exe"}, {"signature", sig}};
  return {core::json::dump(Json{{"version", "v0.4.9"},
                                {"notes", "- um\n- dois"},
                                {"pub_date", "2026-12-01T00:00:00Z"},
                                {"platforms", Json{{"windows-x86_64-nsis", entry}, {"windows-x86_64", entry}}}}),
          core::json::dump(Json{{"version", "1.0.0"}, {"platforms", Json{{"windows-x86_64", entry}}}}),
          R"({"version":"1.0.0","platforms":{}})"};
}

// A public-key setting, a line break and a signature, as fuzz_minisign reads them.
std::vector<std::string> minisign_texts() {
  const testsupport::TestSigner signer, other;
  // The same six bytes that fuzz_minisign verifies, so a signature made here is checked against
  // the data it was made for.
  const std::string data = "Ondara";
  const std::string comment = "timestamp:1\tfile:OndaraRec-0.4.9-setup.exe\tversion:0.4.9";
  // The third input pairs one signer's key with the other's signature. The last has no line break,
  // so fuzz_minisign reads it all as the key and gets an empty signature.
  return {signer.public_key_setting() + "\n" + signer.sign(data, comment),
          signer.public_key_setting() + "\n" + signer.sign(data, comment, true),
          other.public_key_setting() + "\n" + signer.sign(data, "timestamp:2"),
          signer.public_key_setting()};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  const fs::path root = argv[1];
  // Each folder bears the name of the target that reads it; a renamed target needs its name
  // changed here too.
  write_all(root / "fuzz_track_file", track_files());
  write_all(root / "fuzz_command_payload", payloads());
  write_all(root / "fuzz_mp4_probe", mp4_headers());
  write_all(root / "fuzz_page_scheme", page_uris());
  write_all(root / "fuzz_local_files", local_file_requests());
  write_all(root / "fuzz_update_manifest", update_manifests());
  write_all(root / "fuzz_minisign", minisign_texts());
  return 0;
}
