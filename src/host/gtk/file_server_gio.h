// The loopback server of the local-file addresses, on GIO's threaded socket service:
// each connection is answered on a worker thread and closed.
#pragma once

#include <gio/gio.h>

#include "core/result.h"
#include "host/gtk/gtk_objects.h"
#include "host/local_files.h"

namespace host::gtk {

class LoopbackFileServer {
 public:
  // Binds 127.0.0.1 on a port the system picks, with a new token.
  static core::Result<std::unique_ptr<LoopbackFileServer>> start(std::string page_origin);
  ~LoopbackFileServer();
  const LocalFileServer& address() const { return server_; }

 private:
  LoopbackFileServer() = default;
  static gboolean on_run(GThreadedSocketService*, GSocketConnection* c, GObject*, gpointer self);
  LocalFileServer server_;
  GObjectPtr<GSocketService> service_;
};

}  // namespace host::gtk
