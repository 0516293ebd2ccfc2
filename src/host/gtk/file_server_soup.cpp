#include "host/gtk/file_server_soup.h"

#include <future>
#include <string>

namespace host::gtk {

namespace {

constexpr uint64_t kPiece = 256 * 1024;

// One answer's body, handed to libsoup a piece at a time as the peer takes it.
struct Sending {
  std::unique_ptr<core::SharedReadFile> file;
  uint64_t next = 0;
  uint64_t left = 0;
};

// What soup_server_get_uris hands over: a list of GUri references.
struct UriListFree {
  void operator()(GSList* l) const { g_slist_free_full(l, reinterpret_cast<GDestroyNotify>(g_uri_unref)); }
};

void set_timeout(SoupServerMessage* msg, unsigned seconds) {
  if (GSocket* s = soup_server_message_get_socket(msg)) g_socket_set_timeout(s, seconds);
}

// Queues the next piece, or ends the body once all is queued. A file that ends early
// cuts the connection: the promised length can no longer be kept.
void queue_piece(SoupServerMessage* msg, Sending* s) {
  SoupMessageBody* body = soup_server_message_get_response_body(msg);
  if (s->left == 0) {
    soup_message_body_complete(body);
    return;
  }
  uint64_t n = std::min(s->left, kPiece);
  std::string piece;
  bool ok = copy_file_part(*s->file, s->next, n, [&](std::string_view bytes) {
    piece.append(bytes);
    return true;
  });
  if (!ok) {
    if (GSocket* sock = soup_server_message_get_socket(msg)) g_socket_shutdown(sock, TRUE, TRUE, nullptr);
    soup_message_body_complete(body);
    return;
  }
  s->next += n;
  s->left -= n;
  soup_message_body_append(body, SOUP_MEMORY_COPY, piece.data(), piece.size());
}

}  // namespace

core::Result<std::unique_ptr<LoopbackFileServer>> LoopbackFileServer::start(std::string page_origin,
                                                                             FileServerLimits limits) {
  std::unique_ptr<LoopbackFileServer> s(new LoopbackFileServer());
  s->server_.token = make_token();
  s->server_.page_origin = std::move(page_origin);
  s->limits_ = limits;
  s->context_.reset(g_main_context_new());
  s->loop_.reset(g_main_loop_new(s->context_.get(), FALSE));
  std::promise<std::string> bound;
  auto result = bound.get_future();
  // Nobody could take a panic of this thread: the start would wait for its address forever.
  s->thread_ = core::Thread::start("host::files", [raw = s.get(), &bound] {
    GError* err = nullptr;
    g_main_context_push_thread_default(raw->context_.get());
    GObjectPtr<SoupServer> server(soup_server_new("server-header", nullptr, nullptr));
    soup_server_add_handler(server.get(), nullptr, on_request, raw, nullptr);
    g_signal_connect(server.get(), "request-started", G_CALLBACK(on_request_started), raw);
    GObjectPtr<GInetAddress> loopback(g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4));
    GObjectPtr<GSocketAddress> want(g_inet_socket_address_new(loopback.get(), 0));
    if (!soup_server_listen(server.get(), want.get(), SoupServerListenOptions(0), &err)) {
      GErrorPtr e(err);
      bound.set_value("local file server: " + error_text(e.get()));
    } else {
      std::unique_ptr<GSList, UriListFree> uris(soup_server_get_uris(server.get()));
      raw->server_.port = uint16_t(uris ? g_uri_get_port(static_cast<GUri*>(uris->data)) : 0);
      bound.set_value("");
      g_main_loop_run(raw->loop_.get());
      soup_server_disconnect(server.get());
    }
    server.reset();
    // Whatever the connections still hold is let go on this thread's context.
    while (g_main_context_iteration(raw->context_.get(), FALSE)) {
    }
    g_main_context_pop_thread_default(raw->context_.get());
  }, core::Thread::OnPanic::end_process);
  std::string error = result.get();
  if (!error.empty()) return core::Err(error);
  return s;
}

LoopbackFileServer::~LoopbackFileServer() {
  if (thread_.joinable()) {
    GSourcePtr quit(g_idle_source_new());
    g_source_set_callback(
        quit.get(),
        [](gpointer loop) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        loop_.get(), nullptr);
    g_source_attach(quit.get(), context_.get());
    (void)thread_.join();
  }
}

void LoopbackFileServer::on_request_started(SoupServer*, SoupServerMessage* msg, gpointer self) {
  // From the first byte of a head (or while a kept-alive connection waits for one).
  set_timeout(msg, static_cast<LoopbackFileServer*>(self)->limits_.request_seconds);
}

void LoopbackFileServer::on_request(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer self) {
  guarded("host::files", [&] {
    auto* s = static_cast<LoopbackFileServer*>(self);
    set_timeout(msg, s->limits_.stalled_write_seconds);
    SoupMessageHeaders* in = soup_server_message_get_request_headers(msg);
    LocalFileRequest req;
    req.method = soup_server_message_get_method(msg);
    GUri* uri = soup_server_message_get_uri(msg);
    // The path as it came, still percent-encoded: the checks decode it themselves.
    GCharPtr path(g_uri_join(G_URI_FLAGS_ENCODED, nullptr, nullptr, nullptr, -1, g_uri_get_path(uri),
                                   g_uri_get_query(uri), nullptr));
    req.target = path.get();
    const char* host = soup_message_headers_get_one(in, "Host");
    req.host = host ? host : "";
    const char* range = soup_message_headers_get_one(in, "Range");
    req.range = range ? range : "";

    LocalFileAnswer a = answer_local_file(req, s->server_);
    soup_server_message_set_status(msg, guint(a.status), a.reason.c_str());
    SoupMessageHeaders* out = soup_server_message_get_response_headers(msg);
    for (const auto& [k, v] : a.headers) {
      if (k == "Content-Length") soup_message_headers_set_content_length(out, goffset(std::stoull(v)));
      else soup_message_headers_replace(out, k.c_str(), v.c_str());
    }
    SoupMessageBody* body = soup_server_message_get_response_body(msg);
    if (!a.file) {
      soup_message_body_complete(body);
      return;
    }
    soup_message_body_set_accumulate(body, FALSE);
    auto* sending = new Sending{std::move(a.file), a.offset, a.length};
    // Each piece is read once the one before has gone out, so a peer that reads slowly
    // holds 256 KiB of it, not the file.
    g_signal_connect(msg, "wrote-chunk", G_CALLBACK(+[](SoupServerMessage* m, gpointer d) {
                       guarded("host::files", [&] { queue_piece(m, static_cast<Sending*>(d)); });
                     }),
                     sending);
    g_object_set_data_full(G_OBJECT(msg), "ondara-sending", sending,
                           [](gpointer d) { delete static_cast<Sending*>(d); });
    queue_piece(msg, sending);
  });
}

}  // namespace host::gtk
