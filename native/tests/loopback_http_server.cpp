/*
 * Answers tests with canned HTTP/1.1 responses on a loopback port the kernel picks, so parallel
 * runs don't collide. The constructor binds, reads the chosen port back and starts one thread
 * running serve, which polls every 50 ms, accepts one connection at a time and hands it to answer.
 * answer reads the request head, logs its path and header fields, and writes a fixed body or a
 * generated stream of 'x' bytes. routes_ and requests_ are shared with the test's thread under
 * mutex_. The destructor sets stopping_ and joins before closing the listener.
 */
#include "loopback_http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace {

// send may write fewer bytes than asked, hence the loop. MSG_NOSIGNAL turns a write to a closed
// peer into an error return instead of SIGPIPE, so a client that hangs up makes this return false
// rather than end the test process.
bool sendAll(int fd, const std::string &data) {
  size_t sent = 0;
  while (sent < data.size()) {
    ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;  // the client went away (as it should after a refusal)
    sent += static_cast<size_t>(n);
  }
  return true;
}

// Codes not listed get the generic phrase; the numeric code still carries the meaning.
std::string reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 301: return "Moved Permanently";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    default: return "Status";
  }
}

}  // namespace

LoopbackHttpServer::LoopbackHttpServer() {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  ::bind(listener_, reinterpret_cast<sockaddr *>(&address), sizeof address);
  ::listen(listener_, 8);
  socklen_t length = sizeof address;
  ::getsockname(listener_, reinterpret_cast<sockaddr *>(&address), &length);
  port_ = ntohs(address.sin_port);
  // The thread starts last, after port_ is set, so url() works as soon as the constructor returns.
  thread_ = std::thread([this] { serve(); });
}

LoopbackHttpServer::~LoopbackHttpServer() {
  stopping_ = true;
  thread_.join();
  ::close(listener_);
}

// Replaces any earlier answer for the path. Matching is exact against the whole request target,
// query string included.
void LoopbackHttpServer::route(const std::string &path, Response response) {
  std::lock_guard<std::mutex> lock(mutex_);
  routes_[path] = std::move(response);
}

QString LoopbackHttpServer::url(const std::string &path) const {
  return QStringLiteral("http://127.0.0.1:%1%2").arg(port_).arg(QString::fromStdString(path));
}

std::vector<LoopbackHttpServer::Request> LoopbackHttpServer::requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

std::vector<std::string> LoopbackHttpServer::paths() const {
  std::vector<std::string> out;
  for (const Request &r : requests()) out.push_back(r.path);
  return out;
}

void LoopbackHttpServer::serve() {
  while (!stopping_) {
    pollfd p{listener_, POLLIN, 0};
    // A poll timeout or error only loops back to recheck stopping_, which bounds the destructor's
    // wait.
    if (::poll(&p, 1, 50) <= 0) continue;
    int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // Five-second send and receive limits keep a stalled client from holding the single serving
    // thread for longer than that per call.
    timeval limit{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    answer(fd);
    ::close(fd);
  }
}

void LoopbackHttpServer::answer(int fd) {
  std::string head;
  char buffer[4096];
  // Reads until the blank line or until 64 KiB have arrived; a request body is never read. A
  // client that closes early gets no answer and is not logged.
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return;
    head.append(buffer, static_cast<size_t>(n));
  }
  Request request;
  size_t lineEnd = head.find("\r\n");
  std::string line = head.substr(0, lineEnd);
  // "GET /p?q=1 HTTP/1.1" gives a=3, b=10, so the path is the 6 characters "/p?q=1".
  size_t a = line.find(' '), b = line.find(' ', a + 1);
  request.path = a == std::string::npos ? std::string() : line.substr(a + 1, b - a - 1);
  size_t at = lineEnd + 2;
  while (at < head.size()) {
    size_t end = head.find("\r\n", at);
    if (end == std::string::npos || end == at) break;
    std::string field = head.substr(at, end - at);
    size_t colon = field.find(':');
    if (colon != std::string::npos) {
      std::string name = field.substr(0, colon);
      // Names are lower-cased so lookups ignore case; a repeated field keeps its last value.
      std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
      size_t v = field.find_first_not_of(' ', colon + 1);
      request.headers[name] = v == std::string::npos ? std::string() : field.substr(v);
    }
    at = end + 2;
  }
  Response response;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Logged before the lookup, so unknown paths also show in requests().
    requests_.push_back(request);
    auto route = routes_.find(request.path);
    // The response is copied under the lock, so a route() call during sending can't change it.
    response = route != routes_.end() ? route->second : Response{404, {}, "no such path", 0, false};
  }
  std::string out = "HTTP/1.1 " + std::to_string(response.status) + " " + reason(response.status) + "\r\nConnection: close\r\n";
  bool hasLength = false;
  for (const auto &[name, value] : response.headers) {
    out += name + ": " + value + "\r\n";
    // Only this exact spelling suppresses the generated length, which lets a route announce a
    // length of its own.
    hasLength = hasLength || name == "Content-Length";
  }
  if (response.streamBytes == 0) {
    if (!hasLength) out += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
    sendAll(fd, out + "\r\n" + response.body);
    return;
  }
  if (response.chunked)
    out += "Transfer-Encoding: chunked\r\n";
  else if (!hasLength)
    out += "Content-Length: " + std::to_string(response.streamBytes) + "\r\n";
  if (!sendAll(fd, out + "\r\n")) return;
  const std::string piece(65536, 'x');
  for (size_t left = response.streamBytes; left > 0 && !stopping_;) {
    size_t n = std::min(left, piece.size());
    std::string data = piece.substr(0, n);
    if (response.chunked) {
      char size[32];
      // Chunk sizes are hex: a 100000-byte stream sends "10000" and then "86a0" (34464).
      std::snprintf(size, sizeof size, "%zx\r\n", n);
      data = size + data + "\r\n";
    }
    if (!sendAll(fd, data)) return;
    left -= n;
  }
  if (response.chunked) sendAll(fd, "0\r\n\r\n");
}
