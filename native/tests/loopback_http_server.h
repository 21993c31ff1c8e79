// A small HTTP/1.1 server on 127.0.0.1 for the black-box tests: canned answers per path, one
// connection at a time, every request logged with its header fields.
#pragma once

#include <QString>
#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

class LoopbackHttpServer {
 public:
  struct Response {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;        // sent with its length
    size_t streamBytes = 0;  // instead of body: this many bytes streamed in 64 KiB pieces
    bool chunked = false;    // the stream without an announced length
  };
  struct Request {
    std::string path;
    std::map<std::string, std::string> headers;  // names in lower case
  };

  LoopbackHttpServer();
  ~LoopbackHttpServer();

  void route(const std::string &path, Response response);
  QString url(const std::string &path) const;
  std::vector<Request> requests() const;
  std::vector<std::string> paths() const;

 private:
  void serve();
  void answer(int fd);

  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::map<std::string, Response> routes_;
  std::vector<Request> requests_;
  std::thread thread_;
};
