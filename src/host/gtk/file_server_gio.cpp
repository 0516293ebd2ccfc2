/*
 * Answers HTTP requests for local files on the loopback interface, one request per connection.
 * Starting fills in the token, page origin and port that the worker threads later share, then
 * hands connections to a handler that reads the request head, passes it on for an answer and
 * closes the stream.
 */
#include "host/gtk/file_server_gio.h"

#include <string>

namespace host::gtk {

core::Result<std::unique_ptr<LoopbackFileServer>> LoopbackFileServer::start(std::string page_origin) {
  std::unique_ptr<LoopbackFileServer> s(new LoopbackFileServer());
  s->server_.token = make_token();
  s->server_.page_origin = std::move(page_origin);
  // At most 8 connections are served at once; further ones wait for a free worker.
  s->service_.reset(g_threaded_socket_service_new(8));
  GObjectPtr<GInetAddress> loopback(g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4));
  GObjectPtr<GSocketAddress> want(g_inet_socket_address_new(loopback.get(), 0));
  GSocketAddress* got_raw = nullptr;
  GError* err = nullptr;
  // The bound address comes back in got_raw, the one place to learn the port, since port 0 was
  // asked for.
  if (!g_socket_listener_add_address(G_SOCKET_LISTENER(s->service_.get()), want.get(), G_SOCKET_TYPE_STREAM,
                                     G_SOCKET_PROTOCOL_TCP, nullptr, &got_raw, &err)) {
    GErrorPtr e(err);
    return core::Err("local file server: " + error_text(e.get()));
  }
  GObjectPtr<GSocketAddress> got(got_raw);
  s->server_.port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(got.get()));
  // The handler keeps a raw pointer, which stays valid when the unique_ptr is returned because the
  // object itself doesn't move.
  g_signal_connect(s->service_.get(), "run", G_CALLBACK(on_run), s.get());
  g_socket_service_start(s->service_.get());
  return s;
}

LoopbackFileServer::~LoopbackFileServer() {
  if (service_) {
    g_socket_service_stop(service_.get());
    g_socket_listener_close(G_SOCKET_LISTENER(service_.get()));
    g_signal_handlers_disconnect_by_data(service_.get(), this);
  }
}

gboolean LoopbackFileServer::on_run(GThreadedSocketService*, GSocketConnection* c, GObject*, gpointer self) {
  return guarded("host::files", [&]() -> gboolean {
    auto* s = static_cast<LoopbackFileServer*>(self);
    GInputStream* in = g_io_stream_get_input_stream(G_IO_STREAM(c));
    GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(c));
    std::string head;
    char buf[2048];
    // The request head only; these requests carry no body.
    while (head.find("\r\n\r\n") == std::string::npos) {
      // Checked before each read, so a head can reach 16384 + 2048 = 18432 bytes before it is
      // refused without an answer.
      if (head.size() > 16 * 1024) return TRUE;
      gssize n = g_input_stream_read(in, buf, sizeof buf, nullptr, nullptr);
      // Zero means the peer closed before finishing its head; a negative count is a read error.
      if (n <= 0) return TRUE;
      head.append(buf, size_t(n));
    }
    // Keeps the last header's own line ending and drops the blank line and whatever followed it.
    head.resize(head.find("\r\n\r\n") + 2);
    serve_local_file(head, s->server_, [&](std::string_view bytes) {
      gsize written = 0;
      return g_output_stream_write_all(out, bytes.data(), bytes.size(), &written, nullptr, nullptr) != FALSE;
    });
    g_io_stream_close(G_IO_STREAM(c), nullptr, nullptr);
    return TRUE;
  });
}

}  // namespace host::gtk
