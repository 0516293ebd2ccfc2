// Events to the pages. `emit` may be called from any thread: it queues the event and
// asks the UI thread to deliver it, and never waits for a page. On the UI thread each
// queued event goes, in order, to every page that has a listener for its name.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "core/json.h"

namespace host {

class EventHub {
 public:
  // `post` runs a function on the UI thread later (safe from any thread);
  // `deliver` hands an event to the page of a window (UI thread): its name and its payload
  // as JSON text.
  using Post = std::function<void(std::function<void()>)>;
  using Deliver =
      std::function<void(const std::string& label, const std::string& event, const std::string& payload_json)>;

  EventHub(Post post, Deliver deliver);

  // Any thread. With `target`, only that window's page receives it.
  void emit(std::string event, core::json::Json payload, std::optional<std::string> target = std::nullopt);

  // UI thread: a page's listeners, counted per name.
  void listen(const std::string& label, const std::string& event);
  void unlisten(const std::string& label, const std::string& event);
  // UI thread: a page that starts loading has no listeners any more.
  void forget_page(const std::string& label);
  bool listens(const std::string& label, const std::string& event) const;

 private:
  struct Queued {
    std::string event;
    core::json::Json payload;
    std::optional<std::string> target;
  };
  void drain();  // UI thread

  Post post_;
  Deliver deliver_;
  std::mutex mu_;  // guards queue_ and scheduled_
  std::deque<Queued> queue_;
  bool scheduled_ = false;
  // UI thread only: label -> event -> number of listeners
  std::map<std::string, std::map<std::string, int>> listeners_;
};

}  // namespace host
