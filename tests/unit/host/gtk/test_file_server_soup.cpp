// The loopback video server over real sockets: stalled peers, links, ranges and
// kept-alive connections.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>
#include <string>
#include <vector>

#include "host/gtk/file_server_soup.h"
#include "support/percent.h"
#include "support/temp_tree.h"

namespace {

namespace fs = std::filesystem;

using testsupport::percent_encoded;

// A client socket; reads give up after 30 s so that a server that never answers fails
// the test instead of hanging it.
class Peer {
 public:
  explicit Peer(uint16_t port) : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval tv{30, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    int small = 4096;  // a peer that never reads fills its window soon
    setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~Peer() { close(fd_); }
  bool connected() const { return connected_; }
  void send(const std::string& s) { (void)!write(fd_, s.data(), s.size()); }

  struct Answer {
    int status = 0;
    std::string head, body;
  };
  // One answer: the head, then as many body bytes as its Content-Length says.
  Answer read_answer() {
    Answer a;
    while (buf_.find("\r\n\r\n") == std::string::npos)
      if (!fill()) return a;
    size_t end = buf_.find("\r\n\r\n");
    a.head = buf_.substr(0, end);
    buf_.erase(0, end + 4);
    a.status = std::stoi(a.head.substr(9, 3));
    size_t cl = a.head.find("Content-Length: ");
    size_t length = cl == std::string::npos ? 0 : std::stoul(a.head.substr(cl + 16));
    while (buf_.size() < length)
      if (!fill()) break;
    a.body = buf_.substr(0, length);
    buf_.erase(0, std::min(length, buf_.size()));
    return a;
  }
  // Reads to the end of the stream; how many bytes came, or none when the reads gave up
  // before the server ended the connection.
  std::optional<size_t> read_to_end() {
    size_t got = buf_.size();
    buf_.clear();
    while (fill()) {
      got += buf_.size();
      buf_.clear();
    }
    if (!eof_) return std::nullopt;
    return got;
  }

 private:
  bool fill() {
    char b[65536];
    ssize_t n = read(fd_, b, sizeof b);
    if (n == 0) eof_ = true;
    if (n <= 0) return false;
    buf_.append(b, size_t(n));
    return true;
  }
  int fd_;
  bool connected_ = false;
  bool eof_ = false;
  std::string buf_;
};

class FileServer : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < 4 << 20; ++i) content += char('a' + (i * 7) % 26);
    video = tmp.write("take.mp4", content);
    auto s = host::gtk::LoopbackFileServer::start("ondara://localhost", limits());
    ASSERT_TRUE(s) << s.error();
    server = std::move(*s);
  }
  virtual host::gtk::FileServerLimits limits() { return {}; }
  uint16_t port() const { return server->address().port; }
  std::string request(const fs::path& p, const std::string& extra = "") {
    return "GET /" + server->address().token + "/" + percent_encoded(p.string()) + " HTTP/1.1\r\nHost: 127.0.0.1:" +
           std::to_string(port()) + "\r\n" + extra + "\r\n";
  }
  Peer::Answer get(const fs::path& p, const std::string& extra = "") {
    Peer peer(port());
    peer.send(request(p, extra));
    return peer.read_answer();
  }

  testsupport::TempTree tmp;
  std::string content;
  fs::path video;
  std::unique_ptr<host::gtk::LoopbackFileServer> server;
};

}  // namespace

TEST_F(FileServer, StalledPeersDoNotHoldAPlayingVideo) {
  std::vector<std::unique_ptr<Peer>> stalled;
  // Half a request head, and whole requests whose answers are never read.
  for (int i = 0; i < 8; ++i) {
    stalled.push_back(std::make_unique<Peer>(port()));
    ASSERT_TRUE(stalled.back()->connected());
    stalled.back()->send(i % 2 ? request(video) : request(video).substr(0, 30));
  }
  for (int i = 0; i < 8; ++i) {
    stalled.push_back(std::make_unique<Peer>(port()));
    stalled.back()->send(request(video));
  }
  auto a = get(video, "Range: bytes=1000-1999\r\n");
  EXPECT_EQ(a.status, 206);
  EXPECT_EQ(a.body, content.substr(1000, 1000));
}

TEST_F(FileServer, RangesAndKeptAliveConnections) {
  Peer peer(port());
  struct Case {
    const char* range;
    int status;
    const char* content_range;
    size_t first, length;
  };
  const size_t size = content.size();
  const Case cases[] = {
      {"", 200, nullptr, 0, size},
      {"bytes=10-19", 206, "bytes 10-19/4194304", 10, 10},
      {"bytes=4194300-", 206, "bytes 4194300-4194303/4194304", 4194300, 4},
      {"bytes=-3", 206, "bytes 4194301-4194303/4194304", 4194301, 3},
      {"bytes=4194304-", 416, "bytes */4194304", 0, 0},
  };
  // One after another on the same connection, as a player asks.
  for (const auto& c : cases) {
    peer.send(request(video, *c.range ? std::string("Range: ") + c.range + "\r\n" : ""));
    auto a = peer.read_answer();
    EXPECT_EQ(a.status, c.status) << c.range;
    if (c.content_range) {
      EXPECT_NE(a.head.find(std::string("Content-Range: ") + c.content_range), std::string::npos) << a.head;
    }
    EXPECT_EQ(a.body.size(), c.length) << c.range;
    EXPECT_TRUE(a.body == content.substr(c.first, c.length)) << c.range;
    EXPECT_NE(a.head.find("Accept-Ranges: bytes"), std::string::npos) << c.range;
  }
}

TEST_F(FileServer, OnlyPlainFilesAtTheirOwnName) {
  auto outside = tmp.write("fora/segredo.txt", "senha");
  auto other = tmp.write("fora/outro.mp4", "outro vídeo");
  fs::create_directories(tmp.path() / "pasta");
  fs::create_symlink("/etc/passwd", tmp.path() / "pasta" / "passwd.mp4");
  fs::create_symlink(outside, tmp.path() / "pasta" / "segredo.mp4");
  fs::create_symlink(other, tmp.path() / "pasta" / "outro.mp4");
  fs::create_directories(tmp.path() / "pasta" / "dir.mp4");
  for (const char* name : {"passwd.mp4", "segredo.mp4", "outro.mp4", "dir.mp4", "nada.mp4"})
    EXPECT_EQ(get(tmp.path() / "pasta" / name).status, 404) << name;
  EXPECT_EQ(get(other).status, 200);
  EXPECT_EQ(get(outside).status, 403);
}

namespace {
class ShortLimits : public FileServer {
  host::gtk::FileServerLimits limits() override { return {1, 1}; }
};
}  // namespace

TEST_F(ShortLimits, APeerThatStopsSendingOrReadingIsDropped) {
  // Larger than what the system buffers between the two ends.
  std::string big(48 << 20, 'v');
  auto large = tmp.write("grande.mp4", big);
  Peer half(port());
  half.send(request(video).substr(0, 30));
  Peer deaf(port());
  deaf.send(request(large));
  EXPECT_EQ(half.read_to_end(), std::optional<size_t>(0));
  // Well past its limit, the peer that read nothing finds its answer cut short.
  std::this_thread::sleep_for(std::chrono::seconds(4));
  auto got = deaf.read_to_end();
  ASSERT_TRUE(got);
  EXPECT_LT(*got, big.size());
}
