/*
 * Carries events from any thread to the listening pages. emit queues under the lock and posts at
 * most one pending drain; drain takes the whole queue and delivers it outside the lock. Listener
 * counts have no lock, so they belong to the UI thread.
 */
#include "host/events.h"

#include <optional>

#include "host/bridge.h"

namespace host {

EventHub::EventHub(Post post, Deliver deliver) : post_(std::move(post)), deliver_(std::move(deliver)) {}

void EventHub::emit(std::string event, core::json::Json payload, std::optional<std::string> target) {
  bool schedule = false;
  {
    std::lock_guard<std::mutex> l(mu_);
    queue_.push_back({std::move(event), std::move(payload), std::move(target)});
    // Three quick emits post a single drain; post_ is called after unlocking because drain takes
    // mu_ itself.
    if (!scheduled_) schedule = scheduled_ = true;
  }
  // One hop drains everything queued until it runs.
  if (schedule) post_([this] { drain(); });
}

void EventHub::drain() {
  std::deque<Queued> batch;
  {
    std::lock_guard<std::mutex> l(mu_);
    batch.swap(queue_);
    // Cleared under the same lock as the swap; otherwise an event could be queued with no drain to
    // follow.
    scheduled_ = false;
  }
  for (const auto& e : batch) {
    std::optional<std::string> payload_json;
    for (const auto& [label, names] : listeners_) {
      if (e.target && *e.target != label) continue;
      auto it = names.find(e.event);
      if (it == names.end() || it->second <= 0) continue;
      // Written once, at the first listener found, and skipped when nobody listens.
      if (!payload_json) payload_json = core::json::dump(e.payload);
      deliver_(label, e.event, *payload_json);
    }
  }
}

void EventHub::listen(const std::string& label, const std::string& event) { ++listeners_[label][event]; }

void EventHub::unlisten(const std::string& label, const std::string& event) {
  auto p = listeners_.find(label);
  if (p == listeners_.end()) return;
  auto it = p->second.find(event);
  if (it == p->second.end()) return;
  // Erasing at zero means a surplus unlisten is ignored and cannot drive the count negative.
  if (--it->second <= 0) p->second.erase(it);
}

void EventHub::forget_page(const std::string& label) { listeners_.erase(label); }

bool EventHub::listens(const std::string& label, const std::string& event) const {
  auto p = listeners_.find(label);
  if (p == listeners_.end()) return false;
  auto it = p->second.find(event);
  return it != p->second.end() && it->second > 0;
}

}  // namespace host
