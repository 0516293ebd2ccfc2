// The updater against a real HTTPS server on loopback (tests/support/update_server.py,
// started by with_update_server.sh) with a key pair made here.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <random>
#include <thread>

#ifdef _WIN32
#include <windows.h>

#include "core/win32/wide.h"
#else
#include <unistd.h>
#endif

#include "core/base64.h"
#include "core/files.h"
#include "core/os_error.h"
#include "core/process_id.h"
#include "export/export_state.h"
#include "ondara_atualiza/atualizacao.h"
#include "recording/capture_start.h"
#include "recording/rec_state.h"
#include "support/temp_tree.h"
#include "support/test_signer.h"
#include "unit/update/update_test_env.h"
#include "update/update.h"

namespace fs = std::filesystem;
using core::json::Json;
using ondara_atualiza::Atualizacao;
using ondara_atualiza::CheckSettings;

namespace {

// Runs whole update checks and installations against a local HTTPS server and compares the
// answers, emitted events, tray menu and server request counts. A test describes a release,
// publish signs it and puts installer and manifest on the server, and check_at points
// ONDARA_ATZ_URL at that manifest before running the check. The application double holds the
// updater's state, which tests read through atz(). Install builds on the same fixture, with a
// temporary folder per test and a launcher as the installer. The last two tests need no server:
// they plant obstacles where the installer has to be written.
class FakeTray : public host::Tray {
 public:
  const std::string& id() const override { return id_; }
  void set_tooltip(std::string text) override {
    std::lock_guard<std::mutex> l(mu_);
    tooltip_ = std::move(text);
  }
  std::string tooltip() const override {
    std::lock_guard<std::mutex> l(mu_);
    return tooltip_;
  }

 private:
  std::string id_ = "main-tray";
  // Some tests run a check or an installation on a second thread, so the tooltip is read and
  // written under this lock; id_ does not change and goes without it.
  mutable std::mutex mu_;
  std::string tooltip_ = "OndaraRec";
};

// Each instance manages a fresh Atualizacao, so the flags, the stored download and the hooks start
// clean with every fixture. Events are kept in the order they were emitted, which the tests rely
// on.
class TestApp : public host::App {
 public:
  TestApp() { states().manage(std::make_shared<Atualizacao>()); }
  void emit(std::string_view e, const Json& p) override {
    std::lock_guard<std::mutex> l(mu_);
    events_.emplace_back(std::string(e), p);
  }
  std::optional<uint64_t> native_window(std::string_view) const override { return std::nullopt; }
  // Only records the code, so the test process survives an installation that would end the real
  // program.
  void exit(int code) override { exit_code = code; }
  host::Tray* tray(std::string_view id) override { return id == "main-tray" ? &tray_ : nullptr; }

  // Returns a copy made under the lock, so a test can walk the events while a check on another
  // thread emits more.
  std::vector<std::pair<std::string, Json>> events() {
    std::lock_guard<std::mutex> l(mu_);
    return events_;
  }
  Atualizacao& atz() { return state<Atualizacao>(); }

  FakeTray tray_;
  // -1 means that exit was not called; a completed installation leaves 0 here.
  std::atomic<int> exit_code{-1};

 private:
  std::mutex mu_;
  std::vector<std::pair<std::string, Json>> events_;
};

// Seeded with the length, so a given n yields the same bytes on every call: two releases with the
// default 300000 bytes carry identical installers. Only the low byte of each generated number is
// kept.
std::string random_bytes(size_t n) {
  std::mt19937 g{static_cast<unsigned>(n)};
  std::string s(n, '\0');
  for (auto& c : s) c = char(g());
  return s;
}

// Changes the environment of the whole process, so whoever sets a variable has to remove it again,
// by passing nullopt, before the next test runs.
void set_env(const char* name, const std::optional<std::string>& value) {
#ifdef _WIN32
  // As the system keeps it: UTF-16, whatever the narrow code page can say.
  _wputenv_s(core::win32::to_wide(name).c_str(), value ? core::win32::to_wide(*value).c_str() : L"");
#else
  if (value)
    setenv(name, value->c_str(), 1);
  else
    unsetenv(name);
#endif
}

// One release on the server: its installer, signature and manifest.
struct Published {
  std::string manifest_url;
  // Starts with a slash, as requests() expects it, while put and remove take paths without one;
  // hence the substr(1) at those calls.
  std::string installer_path;  // as the server logs it
  std::string installer;
};

// The tray menu starts with four entries and an offered update adds two, the item and a separator.
// The tests therefore read a size of 4 as nothing offered and 6 as one offer.
class UpdateHttps : public ::testing::Test {
 protected:
  void SetUp() override {
    // The skip returns from this SetUp only, leaving srv and menu unset; a derived SetUp has to
    // ask IsSkipped() before it goes on.
    if (!updatetest::server()) GTEST_SKIP() << "no update test server (run through with_update_server.sh)";
    srv = *updatetest::server();
    menu = std::make_shared<host::Menu>(std::vector<host::MenuItem>{
        host::MenuItem::item("stop", "Parar gravação"), host::MenuItem::item("show", "Mostrar janela"),
        host::MenuItem::separator_item(), host::MenuItem::item("quit", "Sair")});
    **app.atz().menu_bandeja.lock() = menu;
  }
  // The variable outranks the configured endpoint, so one left behind would redirect the next
  // test's check.
  void TearDown() override { set_env("ONDARA_ATZ_URL", std::nullopt); }

  // A check that can succeed: the configured key is the fixture signer's and the server's root
  // certificate is trusted. Nothing is published at configurado.json, so a 404 naming it proves
  // that the configured address was asked. Version 0.4.8 sits just below the default release
  // 0.4.9.
  CheckSettings settings() const {
    CheckSettings s;
    s.plugin_settings = Json{{"updater",
                              {{"endpoints", {srv.base + "configurado.json"}}, {"pubkey", signer.public_key_setting()}}}};
    s.running_version = "0.4.8";
    s.manifest_timeout = std::chrono::seconds(5);
    s.stall_timeout = std::chrono::seconds(2);
    s.download_timeout = std::chrono::seconds(60);
    s.trusted_root_pem = srv.root_pem;
    return s;
  }

  // The defaults describe a release that passes every check, so a test changes only what it is
  // about. The trusted comment does not follow version: a release with another version still
  // carries a signature naming the 0.4.9 file.
  struct Release {
    std::string version = "0.4.9";
    std::optional<std::string> notes = std::string("Correções\n- um\n- dois");
    std::string installer = random_bytes(300000);
    std::string signed_bytes;  // what the signature covers; the installer when empty
    std::string trusted = "timestamp:1800000000\tfile:OndaraRec-0.4.9-setup.exe\thashed";
    // Null means the fixture's own signer. The pointer is borrowed, so the signer has to live
    // until publish returns.
    const testsupport::TestSigner* by = nullptr;
    std::string query;         // how the server sends the installer
    std::string url_override;  // the manifest's address of the installer
    std::string file;          // the installer's name on the server; the version's own when empty
  };

  // Gives each release its own folder, r1, r2 and so on, so paths do not collide on the shared
  // server and the request count of a fresh path starts at zero. The manifest goes up last, when
  // the installer it names is already in place.
  Published publish(const Release& r) {
    const std::string n = std::to_string(++counter_);
    const std::string dir = "r" + n;
    Published p;
    p.installer = r.installer;
    p.installer_path = "/" + dir + "/" + (r.file.empty() ? "OndaraRec-" + r.version + "-setup.exe" : r.file);
    updatetest::put(srv, p.installer_path.substr(1), r.installer);
    const auto& by = r.by ? *r.by : signer;
    // The base address ends in a slash and installer_path starts with one, so one of them is
    // dropped. The signature covers signed_bytes when given, which lets a test serve one file and
    // sign another.
    Json entry{{"url", r.url_override.empty() ? srv.base + p.installer_path.substr(1) + r.query : r.url_override},
               {"signature", by.sign(r.signed_bytes.empty() ? r.installer : r.signed_bytes, r.trusted)}};
    Json m{{"version", r.version}, {"pub_date", "2026-12-01T00:00:00Z"}};
    if (r.notes) m["notes"] = *r.notes;
    std::string platform = update::target_platform();
    // The manifest entry has to sit under the key the updater looks up for this build: the
    // platform alone, or platform, hyphen and kind where an installer kind exists.
    if (!update::installer_kind().empty()) platform += "-" + update::installer_kind();
    m["platforms"] = Json{{platform, entry}};
    updatetest::put(srv, dir + "/manifest.json", m.dump());
    p.manifest_url = srv.base + dir + "/manifest.json";
    return p;
  }

  // Leaves the variable set after the check; a later direct call to ondara_atz_procurar asks the
  // same address until the variable is changed or TearDown removes it.
  core::Result<Json> check_at(const std::string& manifest_url) {
    set_env("ONDARA_ATZ_URL", manifest_url);
    return ondara_atualiza::ondara_atz_procurar(app, settings());
  }

  std::vector<std::string> event_names() {
    std::vector<std::string> v;
    for (auto& e : app.events()) v.push_back(e.first);
    return v;
  }

  updatetest::Server srv;
  testsupport::TestSigner signer;
  TestApp app;
  std::shared_ptr<host::Menu> menu;
  static inline int counter_ = 0;
};

TEST_F(UpdateHttps, ANewerReleaseDownloadsVerifiesAndIsOfferedOnce) {
  Release r;
  // Sending the installer in pieces gives the progress several steps to report; the test wants at
  // least two progress events before the final one.
  r.query = "?chunks=6";
  auto p = publish(r);
  auto got = check_at(p.manifest_url);
  ASSERT_TRUE(got) << got.error();
  const Json info{{"versao", "0.4.9"}, {"notas", "Correções\n- um\n- dois"}};
  EXPECT_EQ(*got, info);
  // Comparing the text as well pins the order of the keys and shows that the accents are written
  // out unescaped.
  EXPECT_EQ(got->dump(), R"({"versao":"0.4.9","notas":"Correções\n- um\n- dois"})");

  auto events = app.events();
  ASSERT_GE(events.size(), 3u);
  // Starting at -1 lets a first report of 0 pass. The strict comparison below means that no
  // percentage is sent twice, and the loop stops one short because the last event is the ready
  // one.
  int64_t last = -1;
  for (size_t i = 0; i + 1 < events.size(); ++i) {
    ASSERT_EQ(events[i].first, "ondara-atz-progresso");
    EXPECT_GT(events[i].second.get<int64_t>(), last);
    last = events[i].second.get<int64_t>();
  }
  EXPECT_EQ(last, 100);
  EXPECT_EQ(events.back(), (std::pair<std::string, Json>("ondara-atz-pronta", info)));

  auto items = menu->items();
  ASSERT_EQ(items.size(), 6u);
  EXPECT_EQ(items[0].id, "ondara-atualizar");
  EXPECT_EQ(items[0].text, "Atualizar para a 0.4.9");
  EXPECT_TRUE(items[0].enabled);
  EXPECT_TRUE(items[1].separator);
  EXPECT_EQ(items[2].text, "Parar gravação");
  EXPECT_EQ(app.tray_.tooltip(), "OndaraRec · atualização pronta");
  {
    // The block limits how long the store is locked: the second check below has to read the same
    // store and would wait for a guard still held here.
    auto stored = app.atz().baixada.lock();
    ASSERT_TRUE(**stored);
    EXPECT_EQ(std::string((**stored)->bytes->begin(), (**stored)->bytes->end()), p.installer);
  }
  EXPECT_FALSE(app.atz().procurando.load());

  // Stored is final: even a still newer release is not fetched.
  Release newer;
  newer.version = "0.5.0";
  auto q = publish(newer);
  // Stepping back one character from the base's length keeps its final slash: with a base of
  // length 20, substr(19) turns the address into "/r2/manifest.json", the form the request log
  // uses.
  const int manifests = srv.requests(q.manifest_url.substr(srv.base.size() - 1));
  got = check_at(q.manifest_url);
  ASSERT_TRUE(got);
  // The answer is still 0.4.9, not the 0.5.0 just published. The counts that follow show it came
  // from the store: no manifest request, no second download, no new event and no second menu item.
  EXPECT_EQ(*got, info);
  EXPECT_EQ(srv.requests(q.manifest_url.substr(srv.base.size() - 1)), manifests);
  EXPECT_EQ(srv.requests(p.installer_path), 1);
  EXPECT_EQ(app.events().size(), events.size());
  EXPECT_EQ(menu->items().size(), 6u);
}

// Without an announced length there is no total to take a percentage of, so the ready event is the
// only one. Missing notes turn into an empty string, not a missing key.
TEST_F(UpdateHttps, WithoutNotesOrLengthNothingIsMissingButTheProgress) {
  Release r;
  r.notes.reset();
  r.query = "?nolength";
  auto got = check_at(publish(r).manifest_url);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ((*got)["notas"], "");
  EXPECT_EQ(event_names(), std::vector<std::string>{"ondara-atz-pronta"});
}

// Covers the same version, an older one, a pre-release, which semantic versioning ranks below its
// release, and build metadata, which does not count in the ordering. The answer is a successful
// null, distinct from an error, and the installer is not requested.
TEST_F(UpdateHttps, AnOlderOrEqualReleaseAnswersNull) {
  for (const char* v : {"0.4.8", "0.4.7", "0.4.8-rc.1", "0.4.8+outro"}) {
    Release r;
    r.version = v;
    auto p = publish(r);
    auto got = check_at(p.manifest_url);
    ASSERT_TRUE(got) << v << ": " << got.error();
    EXPECT_TRUE(got->is_null()) << v;
    EXPECT_EQ(srv.requests(p.installer_path), 0) << v;
  }
  EXPECT_TRUE(app.events().empty());
  EXPECT_FALSE(app.atz().procurando.load());
  EXPECT_EQ(menu->items().size(), 4u);
}

// Each row spoils one aspect of a good release and expects the exact message, so a refusal for the
// wrong reason fails too.
TEST_F(UpdateHttps, TamperedOrMisnamedReleasesAreRefused) {
  testsupport::TestSigner other;
  struct Case {
    const char* what;
    std::function<void(Release&)> change;
    const char* error;
  };
  const std::vector<Case> cases = {
      {"flipped byte", [](Release& r) { r.signed_bytes = r.installer, r.installer[1000] ^= 0x20; },
       "the signature of the downloaded update does not verify"},
      {"another key", [&](Release& r) { r.by = &other; },
       "the release was signed with another key than the update public key"},
      {"signature of another file", [](Release& r) { r.signed_bytes = "outro instalador"; },
       "the signature of the downloaded update does not verify"},
      {"old installer replayed", [](Release& r) { r.trusted = "timestamp:1\tfile:OndaraRec-0.4.5-setup.exe"; },
       "the update's signature is for another file (OndaraRec-0.4.5-setup.exe)"},
      {"old version replayed", [](Release& r) { r.trusted = "timestamp:1\tversion:0.4.5"; },
       "the update's signature is for another version (0.4.5)"},
      // An old installer, signed as it was released, served under its own name as 0.4.9.
      {"old installer announced as newer",
       [](Release& r) {
         // File name and signature agree with each other here, so comparing those two would find
         // nothing wrong. The refusal has to come from the name expected for the announced
         // version, OndaraRec-0.4.9-setup.exe.
         r.file = "OndaraRec-0.4.5-setup.exe";
         r.trusted = "timestamp:1\tfile:OndaraRec-0.4.5-setup.exe\thashed";
       },
       "the update's signature is for another file (OndaraRec-0.4.5-setup.exe)"},
      {"signature naming nothing", [](Release& r) { r.trusted = "timestamp:1800000000"; },
       "the update's signature names neither its file nor its version"},
  };
  // All rows share one application. That works because a refused release leaves nothing stored; a
  // stored one would answer every later row without a download.
  for (const auto& c : cases) {
    Release r;
    c.change(r);
    auto got = check_at(publish(r).manifest_url);
    ASSERT_FALSE(got) << c.what;
    EXPECT_EQ(got.error(), c.error) << c.what;
  }
  // An edited trusted comment: the signature file itself changed after signing.
  {
    Release r;
    auto p = publish(r);
    std::string manifest = updatetest::get(srv, p.manifest_url.substr(srv.base.size()));
    auto m = *core::json::parse(manifest);
    // Takes the key from the published manifest, which holds a single platform, instead of
    // building it again.
    std::string platform = m["platforms"].begin().key();
    auto raw = core::base64_decode(m["platforms"][platform]["signature"].get<std::string>());
    std::string file(raw->begin(), raw->end());
    // Both texts are 20 characters, 10 for "timestamp:" and 10 digits, so the rest of the
    // signature file stays as it was. The installer's signature still matches, and only the one
    // over the trusted comment can fail.
    file.replace(file.find("timestamp:1800000000"), 20, "timestamp:1900000000");
    m["platforms"][platform]["signature"] = core::base64_encode(file);
    updatetest::put(srv, p.manifest_url.substr(srv.base.size()), m.dump());
    auto got = check_at(p.manifest_url);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "the trusted comment of the update's signature does not verify");
  }
  // Progress events may be present, since the signature is judged over the downloaded bytes; only
  // the ready event must be absent.
  auto names = event_names();
  EXPECT_TRUE(std::find(names.begin(), names.end(), "ondara-atz-pronta") == names.end());
  EXPECT_FALSE(**app.atz().baixada.lock());
  EXPECT_FALSE(app.atz().procurando.load());
  EXPECT_EQ(menu->items().size(), 4u);
}

TEST_F(UpdateHttps, AddressesThatAreNotHttpsOrNotUrlsAreRefused) {
  struct Case {
    std::string env;
    std::string error;
  };
  // Uses the test server's own port, so only the scheme is wrong with this address.
  const std::string http = "http://127.0.0.1:" + std::to_string(srv.port) + "/x.json";
  std::vector<Case> cases = {Case{"nada", "ONDARA_ATZ_URL: relative URL without a base"},
                             // Read whole even where the narrow code page has no such letters.
                             Case{"endereço não é", "ONDARA_ATZ_URL: relative URL without a base"},
                             Case{"https://:1/x", "ONDARA_ATZ_URL: empty host"},
                             Case{http, "the update address must use https: " + http}};
#ifndef _WIN32
  // Windows keeps no empty variable: setting one removes it.
  cases.push_back(Case{"", "ONDARA_ATZ_URL: relative URL without a base"});
#endif
  // Addresses that cannot be parsed are reported with the variable's name in front, while a
  // well-formed http address is reported by itself. In each case the running flag must be down
  // again, or every later check would answer null.
  for (const Case& c : cases) {
    auto got = check_at(c.env);
    ASSERT_FALSE(got) << c.env;
    EXPECT_EQ(got.error(), c.error);
    EXPECT_FALSE(app.atz().procurando.load());
  }
  // The installer's address in the manifest, too.
  Release r;
  // The manifest still arrives over HTTPS and the file name fits version 0.4.9, which leaves the
  // scheme as the only reason to refuse.
  r.url_override = "http://127.0.0.1:" + std::to_string(srv.port) + "/r/OndaraRec-0.4.9-setup.exe";
  auto got = check_at(publish(r).manifest_url);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "the update address must use https: " + r.url_override);
  // Without the variable the configured address is asked (and is not there).
  set_env("ONDARA_ATZ_URL", std::nullopt);
  // Called directly because check_at would set the variable again.
  got = ondara_atualiza::ondara_atz_procurar(app, settings());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "the update server answered 404 for " + srv.base + "configurado.json");
}

// A build without a key (or without a feed) asks nothing and says that it has no
// updates configured, not that the site could not be reached; the variable cannot
// stand in for the key.
TEST_F(UpdateHttps, ABuildWithoutAFeedOrAKeySaysItHasNoUpdatesConfigured) {
  Release r;
  const auto published = publish(r);
  // Points at a valid, newer release, so a check that let the variable make up for missing
  // settings would find something to fetch and raise the count compared at the end.
  set_env("ONDARA_ATZ_URL", published.manifest_url);
  const auto path = published.manifest_url.substr(srv.base.size() - 1);
  const int before = srv.requests(path);
  // In turn an empty key, a blank one, an empty endpoint list with a good key, and no key entry at
  // all. The third row shows that the variable does not replace a missing endpoint either.
  for (const Json& updater : {Json{{"endpoints", {srv.base + "configurado.json"}}, {"pubkey", ""}},
                              Json{{"endpoints", {srv.base + "configurado.json"}}, {"pubkey", "  "}},
                              Json{{"endpoints", Json::array()}, {"pubkey", signer.public_key_setting()}},
                              Json{{"endpoints", {srv.base + "configurado.json"}}}}) {
    CheckSettings s = settings();
    s.plugin_settings = Json{{"updater", updater}};
    auto got = ondara_atualiza::ondara_atz_procurar(app, s);
    ASSERT_FALSE(got) << updater.dump();
    EXPECT_EQ(got.error(), ondara_atualiza::kNaoConfigurado);
    EXPECT_FALSE(app.atz().procurando.load());
  }
  EXPECT_EQ(srv.requests(path), before);
}

// The stalled body has to be cut off by the 2 second stall limit from settings(), well before the
// 60 seconds allowed for a whole download.
TEST_F(UpdateHttps, TransportFailuresEndInTimeWithAnError) {
  Release big;
  // The expected message quotes the announced 600000000 bytes, so the refusal rests on the header
  // and not on bytes received.
  big.query = "?len=600000000&stall=1000";
  Release short_body;
  // Announces 100 bytes more than the 300000 the default installer has, so the body ends early.
  short_body.query = "?len=300100";
  Release stalled;
  stalled.query = "?stall=100000";
  struct Case {
    const char* what;
    std::string manifest_url;
    std::string error_start;
  };
  std::vector<Case> cases = {
      {"manifest 404", srv.base + "nao-existe.json", "the update server answered 404 for "},
      {"refused connection", "https://127.0.0.1:" + std::to_string(updatetest::closed_port()) + "/x.json",
       "could not download https://127.0.0.1:"},
      {"announced too large", publish(big).manifest_url, "the update is too large (600000000 bytes)"},
      {"shorter than announced", publish(short_body).manifest_url, ""},
      {"stalls mid-body", publish(stalled).manifest_url, "could not download "},
  };
  Release missing;
  auto p = publish(missing);
  // Removed after publishing, so the manifest is valid and the 404 can come only from the
  // installer's address.
  updatetest::remove(srv, p.installer_path.substr(1));
  cases.push_back({"installer 404", p.manifest_url, "the update server answered 404 for "});
  for (const auto& c : cases) {
    auto got = check_at(c.manifest_url);
    ASSERT_FALSE(got) << c.what;
    // Compares only the beginning, since the rest varies with address and system. An empty
    // error_start matches every message: that row asks only that the check fails.
    EXPECT_EQ(got.error().substr(0, c.error_start.size()), c.error_start) << c.what << ": " << got.error();
    EXPECT_FALSE(app.atz().procurando.load());
  }
  EXPECT_FALSE(**app.atz().baixada.lock());
}

#ifndef _WIN32
// An option libcurl refuses ends the request before anything is asked of the server.
TEST_F(UpdateHttps, ARefusedRequestOptionFetchesNothing) {
  auto p = publish(Release{});
  const std::string path = p.manifest_url.substr(srv.base.size() - 1);
  update::HttpsOptions opts;
  opts.extra_root_pem = srv.root_pem;
  // Captures opts by reference, so the timeout changed below takes effect in the second call.
  auto fetch = [&] {
    return update::https_get(
        *update::parse_url(p.manifest_url), opts, [](const update::HttpsHead&) { return core::Result<void>(); },
        [](std::span<const uint8_t>) { return core::Result<void>(); });
  };
  // A control run: it shows that address, certificate and options work and brings the count to 1.
  // A count still at 1 after the second call then proves that nothing reached the server.
  ASSERT_TRUE(fetch());
  ASSERT_EQ(srv.requests(path), 1);
  opts.timeout = std::chrono::seconds(-1);  // out of libcurl's range
  auto got = fetch();
  ASSERT_FALSE(got);
  // rfind with position 0 tests for a prefix; the tail after the colon is left open because it is
  // the library's own wording.
  EXPECT_EQ(got.error().rfind("could not set up the request to " + p.manifest_url + " (CURLOPT_TIMEOUT): ", 0), 0u)
      << got.error();
  EXPECT_EQ(srv.requests(path), 1);
}
#endif

TEST_F(UpdateHttps, TheManifestHasItsOwnShortTimeout) {
  Release r;
  auto p = publish(r);
  // One byte every 400 ms never stalls, but a manifest of a few hundred bytes takes minutes.
  auto s = settings();
  // Shorter than the 5 seconds of settings() to keep the test quick. At one byte per 400 ms about
  // five bytes arrive in that time, and each comes well within the 2 second stall limit.
  s.manifest_timeout = std::chrono::seconds(2);
  set_env("ONDARA_ATZ_URL", p.manifest_url + "?trickle=400");
  auto got = ondara_atualiza::ondara_atz_procurar(app, s);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().substr(0, 17), "could not downloa") << got.error();
}

// The version becomes part of the installer's file name, so separators and spaces must not get
// through. All three are numbered above 0.4.8, so the expected error cannot be mistaken for the
// null answer to an older release.
TEST_F(UpdateHttps, AVersionThatCannotNameAFileIsRefused) {
  for (const char* v : {"0.4.9/../../x", "0.5.0\\..\\x", "9.9.9 x"}) {
    Release r;
    r.version = v;
    auto got = check_at(publish(r).manifest_url);
    ASSERT_FALSE(got) << v;
    EXPECT_NE(got.error().find("invalid version"), std::string::npos) << got.error();
  }
}

// The server holds the installer back until the file go appears, which parks the first check in
// the middle of its download while the second one runs.
TEST_F(UpdateHttps, ASecondCheckAnswersNullAndTheFlagHoldsUntilTheUpdateIsStored) {
  Release r;
  r.query = "?hold=go";
  auto p = publish(r);
  set_env("ONDARA_ATZ_URL", p.manifest_url);
  // Filled by the thread and read only after join, so it needs no lock.
  std::optional<core::Result<Json>> first;
  std::thread a([&] { first.emplace(ondara_atualiza::ondara_atz_procurar(app, settings())); });
  // Once the server has logged the installer request, the first check is certainly running, and
  // the second answer no longer depends on timing.
  ASSERT_TRUE(updatetest::wait_for([&] { return srv.requests(p.installer_path) == 1; }));
  auto second = ondara_atualiza::ondara_atz_procurar(app, settings());
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->is_null());
  {
    // With the store held, the finished download must still count as a running check.
    auto stored = app.atz().baixada.lock();
    updatetest::put(srv, "../go", "");
    ASSERT_TRUE(updatetest::wait_for([&] { return updatetest::exists(srv, "../go.sent"); }));
    // The sent marker tells only that the server is done. The pause gives the client time to
    // verify the file and arrive at the store, where the guard above keeps it waiting; a flag
    // lowered before storing would show up here.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_TRUE(app.atz().procurando.load());
  }
  // The guard has to be gone by now: joining while holding it would wait for a thread that is
  // itself waiting for the store.
  a.join();
  ASSERT_TRUE(first && *first) << first->error();
  auto third = ondara_atualiza::ondara_atz_procurar(app, settings());
  ASSERT_TRUE(third);
  // Comes from the store, as the single ready event and the single installer request below
  // confirm.
  EXPECT_EQ((*third)["versao"], "0.4.9");
  auto names = event_names();
  EXPECT_EQ(std::count(names.begin(), names.end(), "ondara-atz-pronta"), 1);
  EXPECT_EQ(srv.requests(p.installer_path), 1);
}

// The busy flag and the menu item can arrive in either order: a flag raised before the item exists
// must still disable the item once the check adds it.
TEST_F(UpdateHttps, BusyReportsDisableAndEnableTheTrayItem) {
  ondara_atualiza::set_update_busy(app, true);  // no item yet: only the flag
  EXPECT_TRUE(app.atz().ocupado.load());
  EXPECT_EQ(menu->items().size(), 4u);
  auto got = check_at(publish(Release{}).manifest_url);
  ASSERT_TRUE(got) << got.error();
  EXPECT_FALSE(menu->items()[0].enabled);
  ondara_atualiza::set_update_busy(app, false);
  EXPECT_TRUE(menu->items()[0].enabled);
  ondara_atualiza::set_update_busy(app, true);
  EXPECT_FALSE(menu->items()[0].enabled);
  // A later text change keeps one item.
  ondara_atualiza::show_update_tray_item(app, "0.5.0");
  EXPECT_EQ(menu->items()[0].text, "Atualizar para a 0.5.0");
  // Six entries, not eight: the existing item is renamed and no second item and separator are
  // added.
  EXPECT_EQ(menu->items().size(), 6u);
}

// ---- installation ------------------------------------------------------------------------

class Install : public UpdateHttps {
 protected:
  void SetUp() override {
    UpdateHttps::SetUp();
    if (IsSkipped()) return;
    // The installer folder is derived from the temporary folder, so this has to come before
    // anything asks for installer_folder().
    updatetest::set_temp_dir(tmp.path());
    out = tmp.path() / "launcher-out.txt";
    // Handed over through the environment because the installer's arguments are under test and
    // must stay as the updater wrote them.
    set_env("ONDARA_TEST_LAUNCHER_OUT", core::path_utf8(out));
    **app.atz().antes_de_instalar.lock() = [this](host::App&) {
        // Nothing is written before the finish.
      before_ran++;
      // A snapshot taken while the hook runs; the test compares it with the count from before the
      // installation to prove that writing comes later.
      files_at_finish = installer_files();
    };
  }
  // GoogleTest calls this after a skipped SetUp too, so the steps here also run when the temporary
  // folder was not changed.
  void TearDown() override {
    UpdateHttps::TearDown();
    set_env("ONDARA_TEST_LAUNCHER_OUT", std::nullopt);
    updatetest::restore_temp_dir();
  }

  // Stores an update whose installer is a program that really starts and reports its path and
  // arguments.
  void download_launcher() {
    Release r;
    r.installer = updatetest::launcher_bytes();
    r.trusted = "timestamp:1\tfile:OndaraRec-0.4.9-setup.exe";
    auto got = check_at(publish(r).manifest_url);
    ASSERT_TRUE(got) << got.error();
  }

  // Counts the files at any depth below the installer folder. A folder that does not exist sets
  // ec, which ends the loop at once with 0.
  static int installer_files() {
    int n = 0;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(ondara_atualiza::installer_folder(), ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
      n += it->is_regular_file();
    return n;
  }

  testsupport::TempTree tmp;
  fs::path out;
  int before_ran = 0;
  // -1 means that the hook has not run, which no real count can equal.
  int files_at_finish = -1;
};

TEST_F(Install, StartsTheWrittenInstallerWithItsArgumentsAndEnds) {
  download_launcher();
  struct Case {
    bool silencioso;
    std::vector<std::string> args;
  };
  std::vector<fs::path> folders;
  // The installer waits for this process to end before it replaces the files.
  const std::string pid = "/PID=" + std::to_string(core::current_process_id());
  // The arguments are compared whole and in order. A silent installation has /S in place of /P and
  // adds /ARGS and --bandeja at the end.
  for (const Case& c : {Case{false, {"/P", "/UPDATE", "/R", pid}}, Case{true, {"/S", "/UPDATE", "/R", pid, "/ARGS", "--bandeja"}}}) {
    // Without this the second round could read the report of the first.
    core::remove_quietly(out);
    app.exit_code = -1;
    app.atz().instalando = false;  // the program would have ended; here it goes on
    // The first round's file is still there in the second, so the counts run from 0 to 1 and then
    // from 1 to 2.
    const int files_before = installer_files();
    auto r = ondara_atualiza::install_update(app, c.silencioso);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(files_at_finish, files_before);
    EXPECT_EQ(installer_files(), files_before + 1);
    EXPECT_EQ(app.exit_code.load(), 0);
    auto lines = updatetest::launcher_report(out);
    ASSERT_FALSE(lines.empty()) << "the launcher did not run";
    // The first line of the report is the launcher's own path, the remaining ones its arguments.
    fs::path self = core::u8path(lines[0]);
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end()), c.args);
    EXPECT_EQ(self.filename(), "OndaraRec-0.4.9-setup.exe");
    EXPECT_EQ(self.parent_path().filename().string().rfind("instalacao-", 0), 0u) << self;
    // Asks whether both paths lead to the same directory, so a different spelling of the temporary
    // folder does not matter.
    EXPECT_TRUE(fs::equivalent(self.parent_path().parent_path(), ondara_atualiza::installer_folder()));
    folders.push_back(self.parent_path());
  }
  EXPECT_NE(folders[0], folders[1]);
  EXPECT_EQ(before_ran, 2);
  // The next start's cleanup takes the fresh folders away.
  ondara_atualiza::delete_old_installers(ondara_atualiza::installer_folder(), "OndaraRec");
  updatetest::wait_for([&] { return !fs::exists(folders[1]); });
  EXPECT_FALSE(fs::exists(folders[0]));
}

TEST_F(Install, RefusesWhileBusyWithoutAnUpdateAndTwiceAtOnce) {
  // Every refusal must also leave the program running, so the exit code is checked along with the
  // message.
  auto refused = [&](const std::string& error) {
    auto r = ondara_atualiza::install_update(app, false);
    EXPECT_FALSE(r);
    if (!r) {
      EXPECT_EQ(r.error(), error);
    }
    EXPECT_EQ(app.exit_code.load(), -1);
  };
  refused("nenhuma atualização baixada");
  download_launcher();
  const std::string busy = "ocupado: termine o que está em andamento";
  app.atz().ocupado = true;
  refused(busy);
  app.atz().ocupado = false;
  // This flag and EXPORT_BUSY below are global, not part of the application, so each is lowered
  // right after its check to keep it out of later tests.
  recording::REC_STARTING = true;
  refused(busy);
  recording::REC_STARTING = false;
  exporter::EXPORT_BUSY = true;
  refused(busy);
  exporter::EXPORT_BUSY = false;
  // The refusals come before the hook: a recording in progress is not finished for an installation
  // that will not happen.
  EXPECT_EQ(before_ran, 0);
  EXPECT_FALSE(fs::exists(ondara_atualiza::installer_folder()) &&
               !fs::is_empty(ondara_atualiza::installer_folder()));

  // The tray's road says why on standard error.
  app.atz().ocupado = true;
  ::testing::internal::CaptureStderr();
  ondara_atualiza::tray_install_update_task(app);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[atualizacao] bandeja: " + busy + "\n");
  app.atz().ocupado = false;

  // A second installation while the first finishes the recording.
  std::atomic<bool> release{false};
  **app.atz().antes_de_instalar.lock() = [&](host::App&) {
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  };
  // The first installation waits in the hook until release is set, and its start function is
  // replaced by one that fails, so no program runs.
  std::optional<core::Result<void>> first;
  std::thread t([&] {
    first.emplace(ondara_atualiza::install_update(app, false, [](const fs::path&, const std::string&) {
      return core::Result<void>(core::Err("Arquivo não encontrado (os error 2)"));
    }));
  });
  // The flag is already up while the hook runs, so the second call meets an installation in
  // progress for certain.
  ASSERT_TRUE(updatetest::wait_for([&] { return app.atz().instalando.load(); }));
  refused("uma instalação já está em andamento");
  // Has to come before join, since the hook loops until it sees this.
  release = true;
  t.join();
  ASSERT_TRUE(first && !*first);
  EXPECT_EQ(first->error(), "não consegui abrir o instalador (Arquivo não encontrado (os error 2))");
  EXPECT_FALSE(app.atz().instalando.load());  // a failed one lets the next try
}

// The bytes are properly signed, so download and verification succeed and only starting the file
// can fail.
TEST_F(Install, TheShellThatCannotStartTheFileSaysWhy) {
  Release r;
  r.installer = "not a program";
  ASSERT_TRUE(check_at(publish(r).manifest_url));
  auto got = ondara_atualiza::install_update(app, false);
  ASSERT_FALSE(got);
  // The system's explanation differs between platforms, so only the fixed opening and the closing
  // bracket are compared.
  EXPECT_EQ(got.error().rfind("não consegui abrir o instalador (", 0), 0u) << got.error();
  EXPECT_EQ(got.error().back(), ')');
  EXPECT_EQ(app.exit_code.load(), -1);
}

// An installer folder that cannot be used: the installation says why in the system's own
// words, and nothing is written or finished.
TEST(InstallerFolder, OneThatCannotBeUsedIsRefusedWithTheTrueReason) {
  struct Case {
    const char* what;
    // Runs after the folder's path is known but before the installation, and builds the obstacle
    // on disk.
    std::function<void(const fs::path& temp, const fs::path& folder)> plant;
    std::string error;  // empty: a refusal of a folder that is not ours
  };
  std::vector<Case> cases;
#ifdef _WIN32
  // Each case lays out the temporary folder (tmp/t/temp) and what stands in the way.
  const std::string exists_text = core::os_error_text(ERROR_ALREADY_EXISTS);
  cases.push_back({"a file where the folder goes", [](const fs::path& temp, const fs::path& folder) {
                     fs::create_directories(temp);
                     std::ofstream(folder) << "x";
                   }, exists_text});
  cases.push_back({"a file where the temporary folder goes", [](const fs::path& temp, const fs::path&) {
                     // Creates only the tree's root and then a plain file at tmp/t, so tmp/t/temp
                     // cannot be made underneath it.
                     fs::create_directories(temp.parent_path().parent_path());
                     std::ofstream(temp.parent_path()) << "x";
                   }, exists_text});
#else
  cases.push_back({"a link to a folder of ours", [](const fs::path& temp, const fs::path& folder) {
                     fs::create_directories(temp / "alvo");
                     // An old installer behind the link: a cleanup that followed the link would
                     // delete it, and the file listing would change.
                     std::ofstream(temp / "alvo" / "OndaraRec-0.4.7-setup.exe") << "x";
                     fs::create_directory_symlink(temp / "alvo", folder);
                   }, ""});
  cases.push_back({"a folder others may enter", [](const fs::path& temp, const fs::path& folder) {
                     fs::create_directories(temp);
                     fs::create_directory(folder);
                     fs::permissions(folder, fs::perms::all);
                   }, ""});
  // Only root may give a folder away, so the case is added only then; any uid other than 0 is then
  // another user.
  if (geteuid() == 0)
    cases.push_back({"a folder of another user", [](const fs::path& temp, const fs::path& folder) {
                       fs::create_directories(temp);
                       fs::create_directory(folder);
                       // The permissions are as strict as they should be, which leaves the owner
                       // as the only thing wrong.
                       fs::permissions(folder, fs::perms::owner_all);
                       ASSERT_EQ(chown(folder.c_str(), 65534, 65534), 0);
                     }, ""});
#endif
  for (const auto& c : cases) {
    testsupport::TempTree tmp;
    const fs::path temp = tmp / "t" / "temp";
    updatetest::set_temp_dir(temp);
    const fs::path folder = ondara_atualiza::installer_folder();
    c.plant(temp, folder);

    TestApp app;
    **app.atz().baixada.lock() = ondara_atualiza::AtualizacaoBaixada{
        "0.4.9", "", std::make_shared<const std::vector<uint8_t>>(std::vector<uint8_t>{1, 2, 3})};
    int finished = 0;
    **app.atz().antes_de_instalar.lock() = [&](host::App&) { ++finished; };
    bool started = false;
    // Lists every path in the tree. The iterator does not descend into directory links, so a
    // planted link counts as one entry, while its target is listed under its own path.
    auto files = [&] {
      std::vector<fs::path> v;
      for (auto it = fs::recursive_directory_iterator(tmp.path()); it != fs::recursive_directory_iterator(); ++it)
        v.push_back(it->path());
      return v;
    };
    const auto before = files();
    auto r = ondara_atualiza::install_update(app, false, [&](const fs::path&, const std::string&) {
      started = true;
      return core::Result<void>();
    });
    EXPECT_EQ(files(), before) << c.what << ": nothing written";
    // Nor does the start-up's cleanup reach into it.
    ondara_atualiza::setup_updater(app, nullptr, {});
    EXPECT_EQ(files(), before) << c.what << ": nothing deleted";
    // Put back before the fatal assertion below, which would leave the test with the temporary
    // folder still pointing into a deleted tree.
    updatetest::restore_temp_dir();
    ASSERT_FALSE(r) << c.what;
    if (c.error.empty()) {
      EXPECT_EQ(r.error(), "a pasta dos instaladores " + core::path_utf8(folder) + " não é só deste usuário") << c.what;
    } else {
      EXPECT_EQ(r.error(), c.error) << c.what;
    }
    EXPECT_FALSE(started) << c.what;
    // In a good installation this hook runs before the file is written. Zero here means that the
    // folder is examined earlier still, so a recording is not ended for nothing.
    EXPECT_EQ(finished, 0) << c.what;
  }
}

TEST(WriteChecked, NeverWritesThroughWhatIsAlreadyThere) {
  testsupport::TempTree tmp;
  const std::vector<uint8_t> bytes = {1, 2, 3};
  EXPECT_TRUE(ondara_atualiza::write_checked(tmp / "novo.exe", bytes));
  EXPECT_EQ(*core::read_file(tmp / "novo.exe"), std::string("\x01\x02\x03"));
  auto planted = tmp.write("plantado.exe", "outro");
  // An existing file makes the write fail and keeps its content; it is neither overwritten nor
  // truncated.
  EXPECT_FALSE(ondara_atualiza::write_checked(planted, bytes));
  EXPECT_EQ(*core::read_file(planted), "outro");
  EXPECT_EQ(ondara_atualiza::installer_file_name("0.4.9"), "OndaraRec-0.4.9-setup.exe");
  // An installer that carries ffmpeg is larger than any file the program reads otherwise.
  const std::vector<uint8_t> large(core::kDefaultReadLimit + 1, 7);
  // One byte past the default read limit, so any step still bound by that limit would make this
  // fail.
  EXPECT_TRUE(ondara_atualiza::write_checked(tmp / "grande.exe", large));
}

}  // namespace
