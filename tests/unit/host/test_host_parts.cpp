// The host's pure parts: permission patterns, the message envelope, page and
// local-file serving, shortcuts and the shared tray menu.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>

#include "host/acl.h"
#include "host/bridge.h"
#include "host/local_files.h"
#include "host/page_scheme.h"
#include "host/shortcut.h"
#include "host/tray.h"
#include "support/percent.h"
#include "support/temp_tree.h"

using core::json::Json;

// Checks the host's parts that need no window or back end, by calling them directly. Most tests
// walk a table of inputs with expected results, where a null or false entry means refusal; the
// refusals are as much a part of the contract as the accepted forms. The pieces meet in the
// running host: patterns decide who may call, the envelope carries the call and its answer, and
// the two serving parts turn addresses into content. File tests write to a temporary tree, and the
// other inputs are held in memory.
TEST(Acl, GlobPatterns) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  };
  const Case cases[] = {
      {"main", "main", true},          {"main", "main2", false},       {"main", "mai", false},
      {"rec-*", "rec-timer", true},    {"rec-*", "rec-", true},        {"rec-*", "re", false},
      {"*", "", true},                 {"?ain", "main", true},         {"?ain", "ain", false},
      {"[mr]ain", "rain", true},       {"[!m]ain", "main", false},     {"[a-c]x", "bx", true},
      {"https://*", "https://a/b", true}, {"https://*", "http://a", false}, {"mailto:*", "mailto:x@y", true},
      {"*.mp4", "a.mp4.exe", false},   {"a*b*c", "aXbYc", true},       {"[unclosed", "u", false},
  };
  for (const auto& c : cases) EXPECT_EQ(host::glob_match(c.pattern, c.text), c.match) << c.pattern << " " << c.text;
}

TEST(Acl, DenialsWinAndOwnCommandsNeedALocalPageInOurWindows) {
  host::AllowList acl;
  host::Grant g;
  // The pattern also covers rec-border, so the denial below has a real grant to override.
  g.windows = {"main", "rec-*"};
  acl.allowed["plugin:window|show"] = {g};
  acl.allowed["plugin:window|hide"] = {g};
  host::Grant d;
  d.windows = {"rec-border"};
  acl.denied["plugin:window|hide"] = {d};
  EXPECT_TRUE(host::framework_command_allowed(acl, "plugin:window|show", {"rec-timer", "rec-timer", true}));
  // The denial names rec-border alone, so another window under the same pattern keeps its
  // permission.
  EXPECT_TRUE(host::framework_command_allowed(acl, "plugin:window|hide", {"rec-timer", "rec-timer", true}));
  EXPECT_FALSE(host::framework_command_allowed(acl, "plugin:window|hide", {"rec-border", "rec-border", true}));
  EXPECT_FALSE(host::framework_command_allowed(acl, "plugin:window|show", {"editor", "editor", true}));
  // The label is granted; only the last field, which says whether the page is local, differs from
  // an allowed call.
  EXPECT_FALSE(host::framework_command_allowed(acl, "plugin:window|show", {"main", "main", false}));
  // Command names are compared with case: Show is not show.
  EXPECT_FALSE(host::framework_command_allowed(acl, "plugin:window|Show", {"main", "main", true}));
  // Own commands use no grants, just this list of window labels plus the local-page flag.
  const std::vector<std::string> ours = {"main", "editor"};
  EXPECT_TRUE(host::own_command_allowed({"main", "main", true}, ours));
  EXPECT_FALSE(host::own_command_allowed({"main", "main", false}, ours));
  EXPECT_FALSE(host::own_command_allowed({"outra", "outra", true}, ours));
  EXPECT_EQ(host::not_allowed_text("plugin:window|close"), "Command plugin:window|close not allowed by ACL");
}

TEST(Envelope, PageMessagesAndScripts) {
  // The key dir appears twice on purpose: the last value wins, so /b is expected.
  auto m = host::parse_page_message(R"({"id":3,"cmd":"dir_gravavel","args":{"dir":"/a","dir":"/b"}})");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->id, 3u);
  EXPECT_EQ(m->cmd, "dir_gravavel");
  EXPECT_EQ(std::get<Json>(m->payload), Json::parse(R"({"dir":"/b"})"));
  auto none = host::parse_page_message(R"({"id":4,"cmd":"is_recording"})");
  ASSERT_TRUE(none);
  // Missing args become an empty object, so a command handler need not deal with an absent
  // payload.
  EXPECT_EQ(std::get<Json>(none->payload), Json::object());
  // With "bytes" in place of "args" the payload holds the other variant alternative, a byte
  // vector. The values 0 and 255 are the ends of the permitted range.
  auto bytes = host::parse_page_message(R"({"id":5,"cmd":"x","bytes":[0,255,7]})");
  ASSERT_TRUE(bytes);
  EXPECT_EQ(std::get<std::vector<uint8_t>>(bytes->payload), (std::vector<uint8_t>{0, 255, 7}));
  // In turn: not JSON, no fields, an id that is a string, an id with a fraction, a cmd that is not
  // text, a byte above 255, and bytes given as text instead of an array.
  for (const char* bad : {"nope", "{}", R"({"id":"1","cmd":"x"})", R"({"id":1.5,"cmd":"x"})", R"({"id":1,"cmd":2})",
                          R"({"id":1,"cmd":"x","bytes":[256]})", R"({"id":1,"cmd":"x","bytes":"AA=="})"})
    EXPECT_FALSE(host::parse_page_message(bad)) << bad;
  // JSON is script: a text that closes a string or a tag stays data.
  EXPECT_EQ(host::settle_script(9, false, Json("\");alert(1);//</script>")),
            R"(window.__ONDARA_IPC__&&window.__ONDARA_IPC__.settle(9,false,"\");alert(1);//</script>");)");
  EXPECT_EQ(host::event_script("rec-alvo", Json("Título")),
            "window.__ONDARA_IPC__&&window.__ONDARA_IPC__.event(\"rec-alvo\",\"Título\");");
}

TEST(PageScheme, KeysTypesAndAnswers) {
  struct Case {
    const char* uri;
    const char* key;  // null: refused
  };
  // An empty path and "/" both become /index.html, the query and fragment are dropped, and escapes
  // are decoded, so %2e gives a dot. A broken or cut-off escape, another host or another scheme
  // yields no key at all.
  const Case cases[] = {
      {"ondara://localhost", "/index.html"},
      {"ondara://localhost/", "/index.html"},
      {"ondara://localhost/index.html?x=1#frag", "/index.html"},
      {"ondara://localhost/index%2ehtml", "/index.html"},
      {"ondara://localhost/assets/main-DTCFhADM.js", "/assets/main-DTCFhADM.js"},
      {"ondara://localhost/%zz", nullptr},
      {"ondara://localhost/%4", nullptr},
      {"ondara://outro/index.html", nullptr},
      {"https://localhost/index.html", nullptr},
  };
  for (const auto& c : cases) {
    auto k = host::page_key(c.uri);
    if (c.key)
      EXPECT_EQ(k, std::optional<std::string>(c.key)) << c.uri;
    else
      EXPECT_FALSE(k) << c.uri;
  }
  EXPECT_EQ(host::content_type_for("/a.js"), "text/javascript");
  EXPECT_EQ(host::content_type_for("/a.css"), "text/css");
  EXPECT_EQ(host::content_type_for("/a.html"), "text/html");

  // Serves fixed texts from memory. The policy is a field so that the same provider can be tried
  // with a good, a missing and a malformed one.
  struct Files : host::AssetProvider {
    std::optional<std::string> policy;
    std::optional<std::string> get(std::string_view key) const override {
      if (key == "/index.html") return std::string("<p>oi</p>");
      if (key == "/assets/a.js") return std::string("1");
      if (key == "/csp.txt") return policy;
      return std::nullopt;
    }
  } files;
  // The trailing newline, usual in a text file, must be gone from the header value expected below.
  files.policy = "default-src 'none'; script-src 'self' 'sha256-abc='\n";
  auto ok = host::serve_page(files, "ondara://localhost/");
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, "<p>oi</p>");
  EXPECT_EQ(ok.content_type, "text/html");
  using Header = std::pair<std::string, std::string>;
  // Compares the whole list, so an extra header or a changed order fails as well.
  EXPECT_EQ(ok.headers, (std::vector<Header>{{"Access-Control-Allow-Origin", "ondara://localhost"},
                                             {"Content-Security-Policy", "default-src 'none'; script-src 'self' 'sha256-abc='"}}));
  // Scripts and style sheets need no policy of their own.
  EXPECT_EQ(host::serve_page(files, "ondara://localhost/assets/a.js").headers.size(), 1u);
  // Without a policy in the built files, or with one that is not one line, pages still go
  // with the strict one.
  for (std::optional<std::string> p : {std::optional<std::string>(), std::optional<std::string>("a\r\nX-Outro: 1")}) {
    // Copied as it stands, the second value would end the header line and begin a header of its
    // own, X-Outro.
    files.policy = p;
    auto page = host::serve_page(files, "ondara://localhost/index.html");
    // Guards the index 1 used next.
    ASSERT_EQ(page.headers.size(), 2u);
    EXPECT_EQ(page.headers[1], (Header{"Content-Security-Policy", std::string(host::kFallbackPolicy)}));
  }
  // 404 is for a well-formed address with no file behind it, 400 for one that cannot be decoded.
  EXPECT_EQ(host::serve_page(files, "ondara://localhost/nada.js").status, 404);
  EXPECT_EQ(host::serve_page(files, "ondara://localhost/%g0").status, 400);
}

TEST(LocalFiles, OnlyVideoFilesByPlainAbsolutePaths) {
  struct Case {
    const char* encoded;
    bool served;
  };
  // The path is decoded once. "100%25.mp4" becomes 100%.mp4 and is served, but "%252E%252E"
  // becomes %2E%2E, which still holds an escape and is refused. The extension counts only at the
  // very end and in either case. A plain network share passes, while device prefixes, the reserved
  // names CON and nul, relative paths and an encoded zero byte do not.
  const Case cases[] = {
      {"%2Fhome%2Fu%2FOndaraRec%202026-01-01%20101010.mp4", true},
      {"%2Fhome%2Fu%2FV%C3%ADdeo.MP4", true},
      {"%2Fhome%2Fu%2Fa.webm", true},
      {"%2Fhome%2Fu%2F100%25.mp4", true},  // a literal "%" in a name
      {"%2Fetc%2Fpasswd", false},
      {"%2Fhome%2Fu%2Fa.mp4.txt", false},
      {"%2Fhome%2Fu%2F..%2F..%2Fetc%2Fx.mp4", false},
      {"%2Fhome%2Fu%2F%252E%252E%2Fx.mp4", false},     // ".." encoded twice
      {"%2Fhome%2Fu%2F%25252E%25252E%2Fx.mp4", false},  // three times
      {"%2Fhome%2Fu%2F..%5Cx.mp4", false},             // a backslash separator
      {"%2F%2Fserver%2Fshare%2Fx.mp4", true},  // a network share
      {"%252F%252Fserver%252Fshare%252Fx.mp4", false},
      {"%5C%5C.%5CPhysicalDrive0.mp4", false},
      {"%2F%2F.%2Fpipe%2Fx.mp4", false},
      {"%5C%5C%3F%5CC%3A%5Cx.mp4", false},
      {"%5C%3F%3F%5CC%3A%5Cx.mp4", false},
      {"%2Fhome%2FCON.mp4", false},
      {"%2Fhome%2Fnul.mp4", false},
      {"%2Fdev%2Fsda.mp4", false},
      {"%2Fproc%2Fself%2Fmem.mp4", false},
      {"relativo.mp4", false},
      {"%2Fhome%2Fa%00.mp4", false},
      {"%2Fhome%2Fa%zz.mp4", false},
  };
  // "/home" is absolute here, "C:/home" on Windows.
  const std::string root = std::filesystem::path("/x").is_absolute() ? "" : "C%3A";
  for (const auto& c : cases) {
    std::string encoded = c.encoded;
    // Adds the drive only to rows beginning with /home, so the same table works on both systems:
    // %2Fhome%2Fu%2Fa.webm turns into C%3A%2Fhome%2Fu%2Fa.webm.
    if (encoded.rfind("%2Fhome", 0) == 0) encoded = root + encoded;
    EXPECT_EQ(host::local_file_path(encoded).ok(), c.served) << encoded;
  }
  // A share in Windows' own separators; only a folder name on Linux, where it is relative.
  EXPECT_EQ(host::local_file_path("%5C%5Cserver%5Cshare%5Cx.mp4").ok(), !root.empty());
}

TEST(LocalFiles, ByteRanges) {
  struct Case {
    const char* header;
    uint64_t size;
    host::RangeAnswer answer;
    uint64_t first, last;
  };
  using A = host::RangeAnswer;
  // Both ends are inclusive and are clamped to the file: for 1000 bytes, 900-2000 gives 900 to
  // 999, -100 gives the last hundred, and -5000 gives everything. A start at or past the size, or
  // a suffix of zero, cannot be satisfied. Reversed, multiple, non-numeric or foreign-unit ranges
  // are ignored and the whole file is sent.
  const Case cases[] = {
      {"bytes=0-", 1000, A::Part, 0, 999},      {"bytes=0-99", 1000, A::Part, 0, 99},
      {"bytes=900-2000", 1000, A::Part, 900, 999}, {"bytes=-100", 1000, A::Part, 900, 999},
      {"bytes=-5000", 1000, A::Part, 0, 999},   {"bytes=999-", 1000, A::Part, 999, 999},
      {"bytes=1000-", 1000, A::Unsatisfiable, 0, 0}, {"bytes=-0", 1000, A::Unsatisfiable, 0, 0},
      {"bytes=0-", 0, A::Unsatisfiable, 0, 0},  {"bytes=5-1", 1000, A::Whole, 0, 0},
      {"bytes=0-1,5-6", 1000, A::Whole, 0, 0},  {"items=0-1", 1000, A::Whole, 0, 0},
      {"bytes=a-b", 1000, A::Whole, 0, 0},
  };
  for (const auto& c : cases) {
    host::ByteRange r;
    EXPECT_EQ(host::parse_range(c.header, c.size, r), c.answer) << c.header;
    // The bounds mean something only for a part; the zeros in the other rows are fillers.
    if (c.answer == A::Part) {
      EXPECT_EQ(r.first, c.first) << c.header;
      EXPECT_EQ(r.last, c.last) << c.header;
    }
  }
}

TEST(LocalFiles, AnswersWithTheFileOrAPartOfIt) {
  testsupport::TempTree tmp;
  std::string content;
  // The letters repeat every 26 bytes, so a part read from a slightly wrong offset differs: byte
  // 100000 is 'e', because 100000 % 26 is 4.
  for (int i = 0; i < 200000; ++i) content += char('a' + i % 26);
  auto video = tmp.write("take.mp4", content);
  host::LocalFileServer server{"segredo", 4242, "ondara://localhost"};
  const auto encoded = testsupport::percent_encoded;
  // Builds a request head and collects everything the server writes into one string. Each line in
  // extra must end with its own CRLF, because nothing is added after it.
  auto get = [&](const std::string& target, const std::string& extra = "", const std::string& method = "GET",
                 const std::string& hostname = "127.0.0.1:4242") {
    std::string out;
    host::serve_local_file(method + " " + target + " HTTP/1.1\r\nHost: " + hostname + "\r\n" + extra, server,
                           [&](std::string_view b) {
                             out += b;
                             return true;
                           });
    return out;
  };
  std::string path = "/segredo/" + encoded(video.string());
  auto status_of = [](const std::string& r) { return r.substr(0, r.find("\r\n")); };
  // Expects an answer with a complete head, as it cuts right behind the first blank line.
  auto body_of = [](const std::string& r) { return r.substr(r.find("\r\n\r\n") + 4); };

  std::string whole = get(path);
  EXPECT_EQ(status_of(whole), "HTTP/1.1 200 OK");
  EXPECT_EQ(body_of(whole), content);
  EXPECT_NE(whole.find("Content-Type: video/mp4\r\n"), std::string::npos);
  EXPECT_NE(whole.find("Access-Control-Allow-Origin: ondara://localhost\r\n"), std::string::npos);

  // An open end runs to the last byte, so the header names 199999, one less than the size.
  std::string part = get(path, "Range: bytes=100000-\r\n");
  EXPECT_EQ(status_of(part), "HTTP/1.1 206 Partial Content");
  EXPECT_NE(part.find("Content-Range: bytes 100000-199999/200000\r\n"), std::string::npos);
  EXPECT_EQ(body_of(part), content.substr(100000));

  // 200000 is the first offset past the end. The answer still tells the size, so the client can
  // ask again properly.
  std::string past = get(path, "Range: bytes=200000-\r\n");
  EXPECT_EQ(status_of(past), "HTTP/1.1 416 Range Not Satisfiable");
  EXPECT_NE(past.find("Content-Range: bytes */200000\r\n"), std::string::npos);
  EXPECT_EQ(body_of(past), "");

  std::string head = get(path, "", "HEAD");
  EXPECT_EQ(status_of(head), "HTTP/1.1 200 OK");
  EXPECT_EQ(body_of(head), "");
  // HEAD reports the length that a GET would send, although no body follows.
  EXPECT_NE(head.find("Content-Length: 200000\r\n"), std::string::npos);

  // A wrong first segment gets the same 404 as a missing file, so the answer does not tell the two
  // apart.
  EXPECT_EQ(status_of(get("/outro/" + encoded(video.string()))), "HTTP/1.1 404 Not Found");
  // The path is correct here; the Host header alone causes the refusal.
  EXPECT_EQ(status_of(get(path, "", "GET", "evil.example:4242")), "HTTP/1.1 403 Forbidden");
  EXPECT_EQ(status_of(get(path, "", "POST")), "HTTP/1.1 405 Method Not Allowed");
  EXPECT_EQ(status_of(get("/segredo/" + encoded((tmp.path() / "nada.mp4").string()))), "HTTP/1.1 404 Not Found");
  // A directory whose name satisfies the extension rule, so the refusal must come from looking at
  // what is on disk.
  std::filesystem::create_directories(tmp.path() / "pasta.mp4");
  EXPECT_EQ(status_of(get("/segredo/" + encoded((tmp.path() / "pasta.mp4").string()))), "HTTP/1.1 404 Not Found");
  // A peer that goes away stops the copy.
  int writes = 0;
  host::serve_local_file("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:4242\r\n", server, [&](std::string_view) {
    ++writes;
    // False from the second write on. The count of exactly 2 shows that the server makes no
    // further call after being told to stop.
    return writes < 2;
  });
  EXPECT_EQ(writes, 2);
  EXPECT_EQ(host::make_token().size(), 32u);
  // Two calls in a row must not give the same token.
  EXPECT_NE(host::make_token(), host::make_token());
}

TEST(Shortcuts, TheFormsThePagesWrite) {
  struct Case {
    const char* text;
    const char* canonical;  // null: refused
  };
  // Modifier synonyms and key-code names fold into one spelling: KeyH becomes H, Digit1 becomes 1,
  // ArrowUp becomes Up. In "Ctrl++" the first plus separates and the second is the key, written
  // Plus, whereas "Ctrl+Alt+" ends without a key and is refused, as are an unknown modifier and
  // F25.
  const Case cases[] = {
      {"CommandOrControl+Alt+R", "Ctrl+Alt+R"}, {"ctrl+alt+z", "Ctrl+Alt+Z"}, {"Control+Shift+KeyH", "Ctrl+Shift+H"},
      {"Alt+F9", "Alt+F9"},                     {"Super+Digit1", "Super+1"},  {"Ctrl+Space", "Ctrl+Space"},
      {"Ctrl++", "Ctrl+Plus"},                  {"Ctrl+ArrowUp", "Ctrl+Up"},  {"Ctrl+Alt+", nullptr},
      {"Hyper+R", nullptr},                     {"Ctrl+F25", nullptr},        {"", nullptr},
  };
  for (const auto& c : cases) {
    auto a = host::parse_accelerator(c.text);
    if (c.canonical) {
      ASSERT_TRUE(a) << c.text << ": " << a.error();
      EXPECT_EQ(a->canonical(), c.canonical);
    } else {
      EXPECT_FALSE(a) << c.text;
    }
  }
}

TEST(TrayMenu, ChangesAreSeenAndApplied) {
  host::Menu menu({host::MenuItem::item("stop", "Parar gravação"), host::MenuItem::separator_item(),
                   host::MenuItem::item("quit", "Sair")});
  std::atomic<int> changes{0};
  // Registered after construction, so the three initial items are not counted.
  menu.on_change([&] { ++changes; });
  // The final false makes the item start disabled, which gives set_enabled() below something to
  // change.
  menu.insert(0, host::MenuItem::item("ondara-atualizar", "Atualizar para a 0.4.9", false));
  menu.insert(1, host::MenuItem::separator_item());
  EXPECT_TRUE(menu.set_text("ondara-atualizar", "Atualizar para a 0.5.0"));
  EXPECT_TRUE(menu.set_enabled("ondara-atualizar", true));
  EXPECT_FALSE(menu.set_enabled("nenhum", true));
  EXPECT_FALSE(menu.contains(""));  // separators have no id
  // Two inserts, one new text and one enabling make 4; the call for the unknown id changed nothing
  // and gave no notice.
  EXPECT_EQ(changes, 4);
  auto items = menu.items();
  // Three items plus two inserted in front: the update entry is at 0, its separator at 1, stop at
  // 2, the old separator at 3 and quit at 4.
  ASSERT_EQ(items.size(), 5u);
  EXPECT_EQ(items[0].text, "Atualizar para a 0.5.0");
  EXPECT_TRUE(items[0].enabled);
  EXPECT_TRUE(items[1].separator);
  EXPECT_EQ(items[4].id, "quit");
}
