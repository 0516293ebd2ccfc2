// Argument binding for the command table: each parameter is read from the payload's
// key by its declared type, and the first failure in table order becomes the call's
// "invalid args" answer.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

#include "core/json.h"
#include "core/result.h"
#include "host/invoke.h"

namespace shell {

using core::json::Json;

// A text argument that names a file or folder. A JSON text may carry "\u0000"; such a
// path would reach the system cut short at the NUL, so it is refused at binding.
struct PathText {
  std::string value;
  static core::Result<PathText> read_json(const Json& v);
};

std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason);

namespace detail {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

// Binds one parameter; an error text (already in its "invalid args" form) on failure.
template <class T>
std::optional<std::string> bind_arg(const host::Invocation& inv, const char* key, T& out) {
  if (const auto* bytes = std::get_if<std::vector<uint8_t>>(&inv.payload)) {
    (void)bytes;
    return invalid_args_text(key, inv.name,
                             "command " + inv.name + " expected a value for key " + key +
                                 " but the IPC call used a bytes payload");
  }
  const Json& payload = std::get<Json>(inv.payload);
  const Json* value = nullptr;
  if (payload.is_object()) {
    auto it = payload.find(key);
    if (it != payload.end()) value = &*it;
  }
  if (!value) {
    if constexpr (IsOptional<T>::value) {
      out = std::nullopt;
      return std::nullopt;
    } else {
      return invalid_args_text(key, inv.name, "command " + inv.name + " missing required key " + key);
    }
  }
  auto r = core::json::read<T>(*value);
  if (!r) return invalid_args_text(key, inv.name, r.error());
  out = std::move(*r);
  return std::nullopt;
}

template <class R>
Json to_answer(R&& v) {
  return Json(std::forward<R>(v));
}

}  // namespace detail

// Binds the keys in order, runs `body(app, args...)`, answers the page.
// `body` returns core::Result<R> (R convertible to JSON) or core::Result<void> (null).
template <class... A, class F>
std::function<void(host::Invocation&)> bound(std::array<const char*, sizeof...(A)> keys, F body) {
  return [keys, body](host::Invocation& inv) {
    std::tuple<A...> args;
    std::optional<std::string> failure;
    size_t i = 0;
    std::apply(
        [&](auto&... a) {
          ((failure ? void() : void(failure = detail::bind_arg(inv, keys[i++], a))), ...);
        },
        args);
    if (failure) {
      inv.responder.reject(*failure);
      return;
    }
    auto result = std::apply([&](auto&... a) { return body(*inv.app, std::move(a)...); }, args);
    if (!result.ok()) {
      inv.responder.reject(result.error());
      return;
    }
    if constexpr (std::is_same_v<std::decay_t<decltype(result)>, core::Result<void>>) {
      inv.responder.resolve(Json(nullptr));
    } else {
      inv.responder.resolve(detail::to_answer(std::move(*result)));
    }
  };
}

}  // namespace shell
