// One call from a page: the command's name, its payload and a responder that answers
// the page exactly once.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "core/json.h"
#include "host/app.h"

namespace host {

// A raw byte body (which no command accepts) or a JSON value, normally an object.
using Payload = std::variant<Json, std::vector<uint8_t>>;

class Responder {
 public:
  using Fn = std::function<void(bool ok, const Json& value_or_error)>;
  explicit Responder(Fn fn) : fn_(std::make_shared<Fn>(std::move(fn))) {}

  void resolve(const Json& value) { send(true, value); }
  void reject(const std::string& error) { send(false, Json(error)); }
  bool answered() const { return done_->load(); }

 private:
  void send(bool ok, const Json& v) {
    if (done_->exchange(true)) return;  // a page gets one answer, never two
    (*fn_)(ok, v);
  }
  std::shared_ptr<Fn> fn_;
  std::shared_ptr<std::atomic<bool>> done_ = std::make_shared<std::atomic<bool>>(false);
};

struct Invocation {
  std::string name;
  Payload payload;
  Responder responder;
  App* app = nullptr;
};

}  // namespace host
