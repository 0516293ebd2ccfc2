// The portable framework on a scripted back end: start-up order and failures, the
// road of a page's message (permissions, routing, answers), events and window events.
#include <gtest/gtest.h>

#include <thread>

#include "core/panic.h"
#include "fake_backend.h"
#include "host/host.h"

using core::json::Json;
using hosttest::FakeBackend;

namespace {

// Drives host::Host from the outside, as a page or the platform would. A Rig builds the host on a
// FakeBackend and starts it; send() passes in a JSON message, drains the posted work and reads the
// answer back out of the evaluated script. Effects are read from the back end's records, and
// scripts bound for pages show up in evals only once run_posted() has run. The usual order is
// therefore to clear evals, act, drain and then look. Every test makes its own Rig, so nothing
// carries over between them.
const char* kPage = "ondara://localhost/index.html";

// Three windows share one grant for a short list of plugin commands. What is left out matters as
// much: plugin:window|close is missing so that the ACL refuses it, while plugin:menu|new is
// granted so that a permitted command without a handler can be told from a forbidden one.
host::AppContext small_context() {
  host::AppContext ctx;
  ctx.identity.product_name = "OndaraRec";
  ctx.identity.version = "0.4.8";
  for (const char* l : {"main", "overlay", "editor"}) {
    host::JanelaConfig c;
    c.label = l;
    c.url = std::string(l) + ".html";
    ctx.windows.push_back(c);
  }
  host::Grant g;
  g.windows = {"main", "overlay", "editor"};
  for (const char* c : {"plugin:app|version", "plugin:event|listen", "plugin:event|unlisten", "plugin:event|emit",
                        "plugin:window|show", "plugin:window|is_visible", "plugin:window|set_position",
                        "plugin:window|get_all_windows", "plugin:menu|new", "plugin:opener|open_url",
                        "plugin:global-shortcut|register", "plugin:global-shortcut|unregister", "plugin:dialog|open"})
    ctx.acl.allowed[c] = {g};
  ctx.acl.global_scopes["opener"] = {{Json{{"url", "https://*"}}, Json{{"url", "mailto:*"}}}, {}};
  return ctx;
}

// The host takes ownership of the back end and the Rig keeps only a raw pointer, valid while host
// lives. The default invoke hook captures this, so a Rig must stay where it was built.
struct Rig {
  FakeBackend* backend = nullptr;
  std::unique_ptr<host::Host> host;
  std::vector<std::string> log;
  std::vector<host::Invocation> held;  // own calls answered later

  // host->start() runs inside the constructor, so a start-up panic leaves it as an exception; the
  // failure tests depend on that.
  explicit Rig(host::HostHooks hooks = {}, std::function<void(FakeBackend&)> prepare = {}) {
    auto b = std::make_unique<FakeBackend>();
    backend = b.get();
    // Must come before start(), since that is when start_result and fail_window are consulted.
    if (prepare) prepare(*b);
    if (!hooks.invoke)
      hooks.invoke = [this](host::Invocation inv) {
        // Logged before the name is looked at, so an unknown command leaves a trace too and an
        // empty log proves that the hook was never reached.
        log.push_back("invoke " + inv.name);
        // Keeps the invocation with its responder and returns true, meaning the command is taken
        // although no answer exists yet.
        if (inv.name == "later") {
          held.push_back(std::move(inv));
          return true;
        }
        // False tells the host that nobody knows the command; the page then gets "Command
        // nao_existe not found".
        if (inv.name != "dir_gravavel") return false;
        // Echoes the arguments so a test can see they arrived whole: {"dir":"/x"} comes back as
        // the text ok {"dir":"/x"}. std::get expects a JSON payload here, not bytes.
        inv.responder.resolve(Json("ok " + core::json::dump(std::get<Json>(inv.payload))));
        return true;
      };
    host = std::make_unique<host::Host>(small_context(), std::move(b), std::move(hooks));
    host->start();
  }

  // Posts a message from a page and gives the answer it gets (or none).
  std::optional<std::pair<bool, Json>> send(const std::string& label, const std::string& uri, const Json& msg) {
    // Without this, answer() could pick up the script of an earlier call, as it takes the first
    // match.
    backend->evals.clear();
    backend->events->page_message(label, uri, core::json::dump(msg));
    backend->run_posted();
    return answer(label);
  }
  // Finds the first settle script for this window and splits it into the ok flag and the value.
  // The id is skipped, not compared, so evals should hold just the answer of interest.
  std::optional<std::pair<bool, Json>> answer(const std::string& label) {
    for (const auto& [l, script] : backend->evals) {
      auto at = script.find(".settle(");
      if (l != label || at == std::string::npos) continue;
      // The 8 is the length of ".settle(" and the 2 drops the closing ");". From
      // .settle(7,true,"0.4.8"); this leaves 7,true,"0.4.8".
      std::string args = script.substr(at + 8, script.size() - at - 8 - 2);  // id,ok,value
      // Only the first two commas split the text, so commas inside the JSON value stay part of it.
      size_t c1 = args.find(','), c2 = args.find(',', c1 + 1);
      return std::make_pair(args.substr(c1 + 1, c2 - c1 - 1) == "true", Json::parse(args.substr(c2 + 1)));
    }
    return std::nullopt;
  }
  std::vector<std::string> events_in(const std::string& label) const {
    std::vector<std::string> out;
    for (const auto& [l, script] : backend->evals)
      if (l == label && script.find(".event(") != std::string::npos) out.push_back(script);
    return out;
  }
};

// Each call carries the id 7, so tests tell answers apart by window and by clearing evals, not by
// id.
Json call(const std::string& cmd, Json args = Json::object()) { return Json{{"id", 7}, {"cmd", cmd}, {"args", args}}; }

std::string panic_text(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const core::Panic& p) {
    return p.what();
  }
  // Returned as text so that a start-up which wrongly succeeds fails the comparison with a
  // readable message.
  return "(no panic)";
}

}  // namespace

TEST(Host, StartsWindowsInTableOrderThenPluginsThenSetup) {
  std::vector<std::string> order;
  host::HostHooks hooks;
  hooks.plugins.push_back({"opener", "/*opener*/", [&](host::App& a) {
                             // The plugin looks up a window to prove that windows already exist
                             // when its set-up runs.
                             order.push_back(std::string("plugin sees main: ") + (a.window("main") ? "yes" : "no"));
                           }});
  hooks.setup = [&](host::App& a) {
    order.push_back("setup");
    (void)a.window("main")->show();
    return core::Result<void>();
  };
  Rig rig(std::move(hooks));
  EXPECT_EQ(rig.backend->created, (std::vector<std::string>{"main", "overlay", "editor"}));
  EXPECT_EQ(order, (std::vector<std::string>{"plugin sees main: yes", "setup"}));
  EXPECT_TRUE(rig.backend->windows.at("main").visible);
  // Fake windows begin hidden, so this shows that start-up itself shows nothing and that setup's
  // show() touched main alone.
  EXPECT_FALSE(rig.backend->windows.at("editor").visible);
  const std::string& script = rig.backend->scripts.at("editor");
  // Matches the exact text of the settings object, key order included. The platform name is
  // spliced in because it depends on the build.
  EXPECT_NE(script.find(R"({"label":"editor","fileBase":"http://127.0.0.1:9/t/","globalObject":true,"platform":")" +
                        std::string(ONDARA_PLATFORM) + "\"})"),
            std::string::npos);
  EXPECT_NE(script.find("/*opener*/"), std::string::npos);
  EXPECT_LT(script.find("__ONDARA_IPC__"), script.find("/*opener*/"));  // the bridge first
}

TEST(Host, StartUpFailuresArePanicsWithTheirTexts) {
  // A back end that cannot start has its own prefix; a window that cannot be created and a failing
  // setup hook share the other one.
  EXPECT_EQ(panic_text([] { Rig({}, [](FakeBackend& b) { b.start_result = core::Err("no display"); }); }),
            "error while running the application: no display");
  EXPECT_EQ(panic_text([] { Rig({}, [](FakeBackend& b) { b.fail_window = "editor"; }); }),
            "Failed to setup app: no web view for editor");
  host::HostHooks hooks;
  hooks.setup = [](host::App&) { return core::Result<void>(core::Err("sem ícone para a bandeja")); };
  EXPECT_EQ(panic_text([&] { Rig r(std::move(hooks)); }), "Failed to setup app: sem ícone para a bandeja");
}

// One Rig serves all rows, so each row must hold whatever the earlier ones did. The expected texts
// also fix the order of checks: an unknown plugin command without a grant reads "not allowed", and
// "not found" appears only once permission has been given.
TEST(Host, ThePageMessageRoad) {
  Rig rig;
  struct Case {
    const char* label;
    const char* uri;
    Json msg;
    bool ok;
    Json value;
  };
  // The sender counts by label and address together: a query or fragment does no harm, localhostx
  // shows that the host name is compared whole and not as a prefix, and a known address does not
  // help the unknown window intrusa.
  const Case cases[] = {
      {"main", kPage, call("dir_gravavel", {{"dir", "/x"}}), true, "ok {\"dir\":\"/x\"}"},
      {"editor", "ondara://localhost/editor.html?x#y", call("dir_gravavel"), true, "ok {}"},
      {"main", kPage, call("nao_existe"), false, "Command nao_existe not found"},
      // Our own commands answer only our own pages, in our own windows.
      {"main", "https://exemplo.com/", call("dir_gravavel"), false, "Command dir_gravavel not allowed by ACL"},
      {"main", "ondara://localhostx/", call("dir_gravavel"), false, "Command dir_gravavel not allowed by ACL"},
      {"intrusa", kPage, call("dir_gravavel"), false, "Command dir_gravavel not allowed by ACL"},
      {"main", kPage, call("plugin:app|version"), true, "0.4.8"},
      {"main", kPage, call("plugin:window|close"), false, "Command plugin:window|close not allowed by ACL"},
      {"main", kPage, call("plugin:nada|x"), false, "Command plugin:nada|x not allowed by ACL"},
      {"main", "https://exemplo.com/", call("plugin:app|version"), false,
       "Command plugin:app|version not allowed by ACL"},
      {"intrusa", kPage, call("plugin:app|version"), false, "Command plugin:app|version not allowed by ACL"},
      {"main", kPage, call("plugin:menu|new"), false, "Command plugin:menu|new not found"},
      {"main", kPage, call("plugin:window|is_visible", {{"label", "editor"}}), true, false},
      {"main", kPage, call("plugin:window|get_all_windows"), true, Json::parse(R"(["main","overlay","editor"])")},
      {"main", kPage, call("plugin:opener|open_url", {{"url", "https://exemplo.com/a"}}), true, nullptr},
      {"main", kPage, call("plugin:opener|open_url", {{"url", "file:///etc/passwd"}}), false,
       "Not allowed to open url file:///etc/passwd"},
      {"main", kPage, call("plugin:dialog|open", {{"options", {{"title", "Pasta"}}}}), true, "/escolhido"},
  };
  for (const auto& c : cases) {
    rig.log.clear();
    auto a = rig.send(c.label, c.uri, c.msg);
    // Stops here when no answer came, because the next lines dereference it.
    ASSERT_TRUE(a.has_value()) << c.msg;
    EXPECT_EQ(a->first, c.ok) << c.label << " " << c.uri << " " << c.msg;
    EXPECT_EQ(a->second, c.value) << c.label << " " << c.uri << " " << c.msg;
  }
  // Exactly one entry: the refused file address never got as far as the back end.
  EXPECT_EQ(rig.backend->opened, std::vector<std::string>{"https://exemplo.com/a"});
  EXPECT_EQ(rig.backend->dialog_title, "Pasta");
  // Nothing reached the dispatcher from the refused senders.
  rig.log.clear();
  rig.send("intrusa", kPage, call("dir_gravavel"));
  rig.send("main", "https://exemplo.com/", call("dir_gravavel"));
  EXPECT_TRUE(rig.log.empty());
  // A message in another form gets no answer.
  for (const char* bad : {"", "[]", "{\"cmd\":\"x\"}", "{\"id\":-1,\"cmd\":\"x\"}", "{\"id\":1}"}) {
    rig.backend->evals.clear();
    // Handed in as raw text because send() serialises a Json value and could not produce input
    // such as the first entry.
    rig.backend->events->page_message("main", kPage, bad);
    rig.backend->run_posted();
    EXPECT_TRUE(rig.backend->evals.empty()) << bad;
  }
}

TEST(Host, LateAnswersGoToThePageThatAskedAndOnlyOnce) {
  Rig rig;
  // The hook holds the invocation, so draining the queue yields no answer yet.
  ASSERT_FALSE(rig.send("main", kPage, call("later")).has_value());
  ASSERT_EQ(rig.held.size(), 1u);
  // Answers from another thread; the join makes sure 42 comes before the 43 below and that the
  // unlocked queue is not touched by two threads at once.
  std::thread([&] { rig.held[0].responder.resolve(Json(42)); }).join();
  rig.held[0].responder.resolve(Json(43));
  // Cleared after resolving but before draining: an answer evaluated directly instead of through
  // post() would be lost here and fail the test.
  rig.backend->evals.clear();
  rig.backend->run_posted();
  auto a = rig.answer("main");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->second, 42);
  EXPECT_EQ(rig.backend->evals.size(), 1u);

  // The page reloaded meanwhile: the answer has nobody to go to.
  rig.held.clear();
  rig.send("main", kPage, call("later"));
  // Has to happen between the call and its answer; the responder then still belongs to the page
  // that is gone.
  rig.backend->events->page_loading("main");
  rig.held[0].responder.resolve(Json(1));
  rig.backend->evals.clear();
  rig.backend->run_posted();
  EXPECT_TRUE(rig.backend->evals.empty());
}

TEST(Host, EventsGoToTheListeningPagesOnly) {
  Rig rig;
  // Both pages use handler 1, which shows that handler numbers are kept apart by window. The
  // overlay listens to a different event to serve as the counterexample.
  rig.send("main", kPage, call("plugin:event|listen", {{"event", "rec-start"}, {"handler", 1}}));
  rig.send("editor", kPage, call("plugin:event|listen", {{"event", "rec-start"}, {"handler", 1}}));
  rig.send("overlay", kPage, call("plugin:event|listen", {{"event", "outro"}, {"handler", 1}}));
  rig.backend->evals.clear();
  // Emitting is done off the test's thread; the scripts are evaluated only in the drain that
  // follows.
  std::thread([&] { rig.host->emit("rec-start", Json{{"n", 1}}); }).join();
  rig.backend->run_posted();
  // The window.__ONDARA_IPC__&& guard makes the script do nothing in a page where the bridge is
  // not defined.
  const std::string expected = R"(window.__ONDARA_IPC__&&window.__ONDARA_IPC__.event("rec-start",{"n":1});)";
  EXPECT_EQ(rig.events_in("main"), std::vector<std::string>{expected});
  EXPECT_EQ(rig.events_in("editor"), std::vector<std::string>{expected});
  EXPECT_TRUE(rig.events_in("overlay").empty());

  // A page's own event is broadcast the same way.
  auto a = rig.send("overlay", kPage, call("plugin:event|emit", {{"event", "rec-start"}, {"payload", nullptr}}));
  ASSERT_TRUE(a && a->first);
  rig.backend->run_posted();
  EXPECT_EQ(rig.events_in("editor").size(), 1u);
  // Unlistened, or reloaded: no more events.
  rig.send("editor", kPage, call("plugin:event|unlisten", {{"event", "rec-start"}, {"handler", 1}}));
  // The two ways of leaving are tested together: editor unlistened, main reloads. The overlay's
  // listener for outro remains, and must not react.
  rig.backend->events->page_loading("main");
  rig.backend->evals.clear();
  rig.host->emit("rec-start", nullptr);
  rig.backend->run_posted();
  EXPECT_TRUE(rig.backend->evals.empty());
  // The framework's own notifications cannot be sent by a page, nor bad names.
  for (const char* name : {"ondara://close-requested", "", "tem espaço", "aspas\""}) {
    auto r = rig.send("main", kPage, call("plugin:event|emit", {{"event", name}}));
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->first) << name;
  }
}

TEST(Host, WindowEventsReachTheListenersAndThePageOfThatWindow) {
  host::HostHooks hooks;
  std::vector<std::string> seen;
  // The event comes by reference, so prevent_close set here is seen in the caller's own object.
  hooks.window_listeners.push_back([&](host::App&, host::Window& w, host::WindowEvent& e) {
    seen.push_back(w.label());
    if (e.kind == host::WindowEvent::Kind::CloseRequested) e.prevent_close = true;
  });
  Rig rig(std::move(hooks));
  rig.send("editor", kPage, call("plugin:event|listen", {{"event", "ondara://close-requested"}, {"handler", 1}}));
  // The main page listens too, so its silence below shows that the event is aimed at one window,
  // not that nobody was listening.
  rig.send("main", kPage, call("plugin:event|listen", {{"event", "ondara://close-requested"}, {"handler", 1}}));
  rig.backend->evals.clear();
  // Left at its defaults; the test relies on the default kind being CloseRequested, since the
  // listener sets prevent_close for no other.
  host::WindowEvent close;
  rig.backend->events->window_event("editor", close);
  rig.backend->run_posted();
  EXPECT_TRUE(close.prevent_close);
  EXPECT_EQ(seen, std::vector<std::string>{"editor"});
  EXPECT_EQ(rig.events_in("editor").size(), 1u);
  EXPECT_TRUE(rig.events_in("main").empty());
}

TEST(Host, WindowOperationsAndShortcuts) {
  Rig rig;
  // The label argument picks the window to act on, here a different one from the sender.
  auto a = rig.send("main", kPage, call("plugin:window|show", {{"label", "editor"}}));
  ASSERT_TRUE(a && a->first);
  EXPECT_TRUE(rig.backend->windows.at("editor").visible);
  // A negative x must survive, as positions left of the origin are valid on a desktop with several
  // screens.
  a = rig.send("main", kPage,
               call("plugin:window|set_position",
                    {{"label", "overlay"}, {"value", {{"type", "Physical"}, {"x", -1920}, {"y", 0}}}}));
  ASSERT_TRUE(a && a->first);
  EXPECT_EQ(rig.backend->windows.at("overlay").pos, (std::pair<int, int>{-1920, 0}));
  a = rig.send("main", kPage, call("plugin:window|set_position", {{"value", {{"x", "a"}}}}));
  ASSERT_TRUE(a);
  EXPECT_FALSE(a->first);
  a = rig.send("main", kPage, call("plugin:window|show", {{"label", "nenhuma"}}));
  EXPECT_EQ(a->second, "window not found: nenhuma");

  a = rig.send("main", kPage, call("plugin:global-shortcut|register", {{"shortcuts", {"CommandOrControl+Alt+R"}}}));
  ASSERT_TRUE(a && a->first) << a->second;
  EXPECT_EQ(rig.backend->grabbed, std::vector<std::string>{"Ctrl+Alt+R"});
  // Refused although spelt differently from the first registration: both come down to Ctrl+Alt+R,
  // and ownership goes by that form, even within one page.
  a = rig.send("main", kPage, call("plugin:global-shortcut|register", {{"shortcuts", {"Ctrl+Alt+R"}}}));
  EXPECT_FALSE(a->first);  // one owner a shortcut
  rig.send("main", kPage, call("plugin:event|listen", {{"event", "ondara://global-shortcut"}, {"handler", 1}}));
  rig.backend->evals.clear();
  rig.backend->events->shortcut(*host::parse_accelerator("ctrl+alt+r"), true);
  rig.backend->run_posted();
  ASSERT_EQ(rig.events_in("main").size(), 1u);
  // The page is told the spelling it registered, not the canonical form nor the one that was
  // parsed for the key press.
  EXPECT_NE(rig.events_in("main")[0].find(R"({"shortcut":"CommandOrControl+Alt+R","state":"Pressed"})"),
            std::string::npos);
  // A page that reloads gives its shortcuts up.
  rig.backend->events->page_loading("main");
  // One entry only, as the second registration failed and left nothing to release.
  EXPECT_EQ(rig.backend->ungrabbed, std::vector<std::string>{"Ctrl+Alt+R"});
}
