/*
 * Sends commands by name and payload through the dispatcher and checks the answers, above all the
 * texts for arguments that do not bind. InvokeHarness supplies the app and collects the answer; no
 * value at all means that no command has that name, which differs from an answer that failed.
 * Binding comes before the command runs, so its refusals name the argument and the command, while
 * later refusals carry the command's own text.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <set>
#include <thread>

#include "janelas/records.h"
#include "ondara_atualiza/atualizacao.h"
#include "shell/command_binding.h"
#include "shell/dispatch.h"
#include "support/invoke_harness.h"

using core::json::Json;
using testsupport::InvokeHarness;

TEST(Dispatch, NamesMatchExactlyAndUnknownOnesAreNotHandled) {
  InvokeHarness h;
  for (const char* name : {"Dir_gravavel", "dir_gravavel ", " dir_gravavel", "", "DIR_GRAVAVEL", "nope"}) {
    EXPECT_FALSE(h.call(name, "{}").has_value()) << "'" << name << "'";
  }
  // The name is quoted as received, so its trailing space leaves two spaces in the text.
  EXPECT_EQ(shell::command_not_found_text("Start_recording "), "Command Start_recording  not found");
  auto names = shell::command_names();
  EXPECT_TRUE(std::find(names.begin(), names.end(), "dir_gravavel") != names.end());
  // A set drops duplicates, so equal sizes mean no name is listed twice.
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size());
}

TEST(Dispatch, BindingFailuresOfTheFolderCommands) {
  InvokeHarness h;
  struct Case {
    const char* cmd;
    const char* args;
    const char* err;
  };
  // In the NUL case a JSON escape decodes to a real NUL character, and binding refuses it before
  // the command sees the path. An array body has no keys, so it counts as a missing dir.
  const Case cases[] = {
      {"dir_gravavel", "{}",
       "invalid args `dir` for command `dir_gravavel`: command dir_gravavel missing required key dir"},
      {"free_space_gb", R"({"dir":5})",
       "invalid args `dir` for command `free_space_gb`: invalid type: integer `5`, expected a string"},
      {"open_file", R"({"path":null})",
       "invalid args `path` for command `open_file`: invalid type: null, expected a string"},
      {"open_folder", R"({"path":"/tmp"})",
       "invalid args `dir` for command `open_folder`: command open_folder missing required key dir"},
      {"dir_gravavel", R"({"dir":"/tmp\u0000/etc"})",
       "invalid args `dir` for command `dir_gravavel`: invalid value: string \"/tmp\\u0000/etc\", expected a "
       "path without NUL characters"},
      {"dir_gravavel", R"(["/tmp"])",
       "invalid args `dir` for command `dir_gravavel`: command dir_gravavel missing required key dir"},
  };
  for (const auto& c : cases) {
    auto a = h.call(c.cmd, c.args);
    ASSERT_TRUE(a.has_value()) << c.cmd;
    EXPECT_FALSE(a->ok) << c.cmd << " " << c.args;
    EXPECT_EQ(a->error(), c.err);
    EXPECT_EQ(a->count, 1);
  }
  // A raw body names the first key; a command without arguments does not mind it.
  auto bytes = h.call_payload("free_space_gb", host::Payload(std::vector<uint8_t>{1, 2}));
  ASSERT_TRUE(bytes);
  EXPECT_EQ(bytes->error(),
            "invalid args `dir` for command `free_space_gb`: command free_space_gb expected a value for key dir but "
            "the IPC call used a bytes payload");
  auto dd = h.call_payload("default_dir", host::Payload(std::vector<uint8_t>{1}));
  ASSERT_TRUE(dd);
  EXPECT_TRUE(dd->ok);
  // Extra keys, "app" and "state" among them, are ignored.
  auto extra = h.call("dir_gravavel", R"({"dir":"   ","app":1,"state":{},"x":[1]})");
  ASSERT_TRUE(extra);
  // Blanks bind as a string; this refusal comes from the command itself.
  EXPECT_EQ(extra->error(), "Nenhuma pasta escolhida.");
}

namespace {
// The binding rules for every argument type, on a command of the tests' own.
struct Bound {
  uint32_t fps = 0;
  int32_t x = 0;
  uint64_t hwnd = 0;
  bool smooth = false;
  std::optional<janelas::Region> region;
  std::optional<bool> mic;
  janelas::MonitorGeom monitor;
};

std::string bind_probe(const std::string& args, Bound* out = nullptr) {
  // Types and keys pair up by position, fps with uint32_t down to audioMic with the optional bool.
  // That order also decides which fault is reported first.
  auto handler = shell::bound<uint32_t, int32_t, uint64_t, bool, janelas::MonitorGeom, std::optional<janelas::Region>,
                              std::optional<bool>>(
      {"fps", "x", "hwnd", "smooth", "monitor", "region", "audioMic"},
      [out](host::App&, uint32_t fps, int32_t x, uint64_t hwnd, bool smooth, janelas::MonitorGeom m,
            std::optional<janelas::Region> r, std::optional<bool> mic) {
        if (out) *out = Bound{fps, x, hwnd, smooth, r, mic, m};
        return core::Result<Json>(Json("ran"));
      });
  InvokeHarness h;
  auto payload = core::json::parse_payload(args);
  auto inv = h.make("probe", *payload);
  std::string result;
  // The call is rebuilt with a responder that keeps the outcome as text. It writes to a local by
  // reference, so the handler has to answer before it returns.
  host::Invocation copy{inv.name, inv.payload,
                        host::Responder([&](bool ok, const Json& v) { result = ok ? "ok" : v.get<std::string>(); }),
                        inv.app};
  handler(copy);
  return result;
}
}  // namespace

TEST(Dispatch, BindingRulesByType) {
  const std::string mon = R"("monitor":{"adapter":0,"output":0,"x":-1920,"y":0,"w":1920,"h":1080,"primary":false,"gpu":"GPU","hz":60})";
  // hwnd is the largest uint64_t, 2^64 - 1, which a detour through double would change.
  const std::string base = R"("x":-5,"hwnd":18446744073709551615,"smooth":true,)" + mon;
  struct Case {
    std::string args;
    std::string err;  // "ok" when it binds
  };
  // An optional argument binds when its key is absent or null, but a wrong type still fails.
  // Integers are judged by how they are written: 60.0 is refused for fps though its value is
  // whole.
  const Case cases[] = {
      {"{\"fps\":60," + base + "}", "ok"},
      {"{\"fps\":60," + base + ",\"region\":null,\"audioMic\":null}", "ok"},
      {"{\"fps\":59.94," + base + "}",
       "invalid args `fps` for command `probe`: invalid type: floating point `59.94`, expected u32"},
      {"{\"fps\":-1," + base + "}", "invalid args `fps` for command `probe`: invalid value: integer `-1`, expected u32"},
      {"{\"fps\":60.0," + base + "}",
       "invalid args `fps` for command `probe`: invalid type: floating point `60.0`, expected u32"},
      {"{\"fps\":60," + base + ",\"audioMic\":1}",
       "invalid args `audioMic` for command `probe`: invalid type: integer `1`, expected a boolean"},
      {"{\"fps\":60," + base + ",\"region\":[1,2,3]}",
       "invalid args `region` for command `probe`: invalid length 3, expected struct Region with 4 elements"},
      {"{\"fps\":60,\"x\":-5,\"hwnd\":1,\"smooth\":true,\"monitor\":[0,0,0,0,1]}",
       "invalid args `monitor` for command `probe`: invalid length 5, expected struct MonitorGeom with 6 elements"},
      // Several wrong: only the first in table order is told.
      {R"({"fps":"60","x":1.5})", "invalid args `fps` for command `probe`: invalid type: string \"60\", expected u32"},
      {R"({"x":1.5})", "invalid args `fps` for command `probe`: command probe missing required key fps"},
  };
  for (const auto& c : cases) EXPECT_EQ(bind_probe(c.args), c.err) << c.args;

  Bound b;
  ASSERT_EQ(bind_probe("{\"fps\":60," + base + "}", &b), "ok");
  EXPECT_EQ(b.x, -5);
  EXPECT_EQ(b.hwnd, 18446744073709551615ull);
  EXPECT_FALSE(b.region.has_value());
  EXPECT_FALSE(b.mic.has_value());
  // The extra monitor keys primary, gpu and hz were ignored.
  EXPECT_EQ(b.monitor, (janelas::MonitorGeom{0, 0, -1920, 0, 1920, 1080}));
}

TEST(Dispatch, ResponderAnswersOnce) {
  int calls = 0;
  // The first answer wins, and the reject after it does not reach the callback.
  host::Responder r([&](bool, const Json&) { ++calls; });
  r.resolve(Json(1));
  r.reject("late");
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(r.answered());
}

TEST(Dispatch, UpdaterCommandsBindAndAnswer) {
  InvokeHarness h;
  // The state has to be managed before the calls below, which read and set its flags.
  h.app().states().manage(std::make_shared<ondara_atualiza::Atualizacao>());
  auto& atz = h.app().state<ondara_atualiza::Atualizacao>();
  auto busy = h.call("ondara_atz_ocupado", R"({"ocupado":true})");
  ASSERT_TRUE(busy && busy->ok);
  EXPECT_TRUE(busy->value.is_null());
  EXPECT_TRUE(atz.ocupado.load());
  auto bad = h.call("ondara_atz_ocupado", R"({"ocupado":1})");
  ASSERT_TRUE(bad && !bad->ok);
  // Just the start is compared, up to where the type error begins.
  EXPECT_EQ(bad->error().rfind("invalid args `ocupado` for command `ondara_atz_ocupado`: ", 0), 0u) << bad->error();
  auto refused = h.call("ondara_atz_instalar", R"({"silencioso":true})");
  ASSERT_TRUE(refused && !refused->ok);
  EXPECT_EQ(refused->error(), "ocupado: termine o que está em andamento");
  // The busy flag set by the first command made the install refuse. With it cleared, the same
  // command gets further and fails for want of a download, so the busy check comes first.
  atz.ocupado = false;
  auto nothing = h.call("ondara_atz_instalar", R"({"silencioso":false})");
  ASSERT_TRUE(nothing && !nothing->ok);
  EXPECT_EQ(nothing->error(), "nenhuma atualização baixada");
#ifdef _WIN32
  _putenv_s("ONDARA_ATZ_URL", "http://127.0.0.1/x.json");
#else
  setenv("ONDARA_ATZ_URL", "http://127.0.0.1/x.json", 1);
#endif
  // The variable is set for this one call and cleared before the checks, so a failed assertion
  // cannot leave it behind for other tests.
  auto http = h.call("ondara_atz_procurar", "{}");
#ifdef _WIN32
  _putenv_s("ONDARA_ATZ_URL", "");
#else
  unsetenv("ONDARA_ATZ_URL");
#endif
  // This build carries no public key: nothing is asked, whatever the address.
  ASSERT_TRUE(http && !http->ok);
  EXPECT_EQ(http->error(), ondara_atualiza::kNaoConfigurado);
  // A refused search must leave its flag down, or one would seem to be still running.
  EXPECT_FALSE(atz.procurando.load());
}
