// The loopback server of the local-file addresses, on libsoup's server in a thread of
// its own: connections are served without blocking one another, kept alive between
// requests and closed when their peer stops sending or reading for a while.
#pragma once

#include <libsoup/soup.h>

#include <memory>
#include <string>

#include "core/result.h"
#include "core/thread.h"
#include "host/gtk/gtk_objects.h"
#include "host/local_files.h"

namespace host::gtk {

struct FileServerLimits {
  // A request head (and an idle kept-alive connection) may take this long.
  unsigned request_seconds = 20;
  // A peer that reads nothing of its answer for this long is dropped. Long, because a
  // paused player stops reading until it plays again.
  unsigned stalled_write_seconds = 600;
};

class LoopbackFileServer {
 public:
  // Binds 127.0.0.1 on a port the system picks, with a new token.
  static core::Result<std::unique_ptr<LoopbackFileServer>> start(std::string page_origin,
                                                                 FileServerLimits limits = {});
  ~LoopbackFileServer();
  const LocalFileServer& address() const { return server_; }

 private:
  LoopbackFileServer() = default;
  static void on_request(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer self);
  static void on_request_started(SoupServer*, SoupServerMessage* msg, gpointer self);

  LocalFileServer server_;
  FileServerLimits limits_;
  GMainContextPtr context_;  // the server thread's
  GMainLoopPtr loop_;
  core::Thread thread_;  // host::files: serves on context_
};

}  // namespace host::gtk
