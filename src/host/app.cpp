/*
 * Panics with the type's runtime name when unregistered state is looked up.
 */
#include "host/app.h"

#include "core/panic.h"

namespace host {

void StateRegistry::missing(const char* name) {
  core::panic(std::string("state not managed for type ") + name);
}

}  // namespace host
