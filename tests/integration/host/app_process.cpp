#include "app_process.h"

#include <signal.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <stdexcept>

#include "core/files.h"

namespace itest {

namespace fs = std::filesystem;

AppProcess::AppProcess(const fs::path& home, std::vector<std::string> args,
                       std::vector<std::pair<std::string, std::string>> env) {
  fs::create_directories(home);
  // The profile (web storage) and temporary folders of this run only. The child takes
  // them from our environment, which gets its own values back once it has started.
  struct Scoped {
    std::string name;
    std::optional<std::string> old;
    Scoped(const char* n, const fs::path& v) : name(n) {
      if (const char* o = getenv(n)) old = o;
      setenv(n, v.c_str(), 1);
    }
    ~Scoped() {
      if (old)
        setenv(name.c_str(), old->c_str(), 1);
      else
        unsetenv(name.c_str());
    }
  };
  Scoped data("XDG_DATA_HOME", home / "data"), cache("XDG_CACHE_HOME", home / "cache"), temp("TMPDIR", home);
  std::vector<std::unique_ptr<Scoped>> extra;
  for (const auto& [name, value] : env) extra.push_back(std::make_unique<Scoped>(name.c_str(), fs::path(value)));
  err_file_ = home / "stderr.txt";
  core::SpawnOptions o;
  o.program = ONDARA_ITEST_APP;
  o.args = std::move(args);
  o.in = core::Stdio::pipe();
  o.out = core::Stdio::pipe();
  o.err = core::Stdio::truncate(err_file_);
  // Its web processes stay in its group, so that "ended" can mean all of them.
  o.own_process_group = true;
  auto c = core::spawn(o);
  if (!c) throw std::runtime_error("cannot start the program: " + c.error());
  child_ = std::move(*c);
  reader_ = std::thread([this] { read_loop(); });
}

AppProcess::~AppProcess() {
  child_->close_stdin();
  auto ended = child_->wait_for(std::chrono::seconds(20));
  if (!ended || !*ended) (void)child_->kill_tree();
  (void)child_->wait();
  wait_group_gone();
  if (reader_.joinable()) reader_.join();
}

void AppProcess::read_loop() {
  auto out = child_->take_stdout();
  std::string buf;
  char chunk[4096];
  for (;;) {
    auto n = out->read(chunk, sizeof chunk);
    if (!n || *n == 0) break;
    buf.append(chunk, *n);
    size_t nl;
    while ((nl = buf.find('\n')) != std::string::npos) {
      auto line = core::json::parse(buf.substr(0, nl));
      buf.erase(0, nl + 1);
      if (!line) continue;
      std::lock_guard<std::mutex> l(mu_);
      lines_.push_back(std::move(*line));
      cv_.notify_all();
    }
  }
  std::lock_guard<std::mutex> l(mu_);
  closed_ = true;
  cv_.notify_all();
}

Reply AppProcess::request(Json req) {
  uint64_t id = next_id_++;
  req["id"] = id;
  auto w = child_->write_stdin(core::json::dump(req) + "\n");
  if (!w) throw std::runtime_error("the program does not read: " + w.error());
  std::unique_lock<std::mutex> l(mu_);
  // Generous: a page's first load under Xvfb can take seconds on a slow machine.
  bool got = cv_.wait_for(l, std::chrono::seconds(60), [&] {
    if (closed_) return true;
    for (const auto& j : lines_)
      if (j.value("id", Json(nullptr)) == Json(id)) return true;
    return false;
  });
  for (auto it = lines_.begin(); it != lines_.end(); ++it) {
    if (it->value("id", Json(nullptr)) == Json(id)) {
      Reply r{it->value("ok", false), it->value("value", Json(nullptr))};
      lines_.erase(it);
      return r;
    }
  }
  throw std::runtime_error(got ? "the program ended: " + stderr_text() : "no answer from the program");
}

Reply AppProcess::eval(const std::string& label, const std::string& body) {
  return request(Json{{"op", "eval"}, {"label", label}, {"js", body}});
}

void AppProcess::wait_ready(const std::string& label) {
  // Until the page's document, with the bridge, has finished loading. The web view's
  // first document is a blank one that is replaced: it answers at once and is asked
  // again a moment later.
  for (int attempt = 0; attempt < 600; ++attempt) {
    auto r = eval(label,
                  "return location.protocol === 'ondara:' && document.readyState === 'complete' &&"
                  " !!window.__ONDARA__;");
    if (r.ok && r.value == Json(true)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  throw std::runtime_error("page " + label + " did not load");
}

core::ExitStatus AppProcess::wait_exit() {
  auto s = child_->wait_for(std::chrono::seconds(60));
  if (!s || !*s) throw std::runtime_error("the program did not end");
  wait_group_gone();
  return **s;
}

void AppProcess::wait_group_gone() {
  // The web and network processes end a moment after the program; only then has the
  // run let go of its profile.
  pid_t group = pid_t(child_->pid());
  for (int i = 0; i < 1500 && (::kill(-group, 0) == 0 || errno != ESRCH); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (::kill(-group, 0) == 0) ::kill(-group, SIGKILL);
}

std::string AppProcess::stderr_text() const {
  auto t = core::read_file(err_file_);
  return t ? *t : "";
}

}  // namespace itest
