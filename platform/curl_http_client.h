// HTTP transfers on libcurl, one worker thread per transfer. The head check and the body cap
// run inside libcurl's callbacks, so a refused head or an oversized body (announced or chunked)
// stops the transfer where it is; only the outcome crosses to the main thread.
#pragma once

#include <map>
#include <memory>

#include "platform/http_client.h"

namespace qs::platform {

class CurlHttpClient final : public HttpClient {
 public:
  CurlHttpClient();
  // Cancels every transfer and waits for their threads (libcurl notices within about a second).
  ~CurlHttpClient() override;

  Ticket get(HttpRequest request, QObject *context, std::function<void(HttpResult)> done) override;
  void cancel(Ticket ticket) override;

  struct Transfer;  // one transfer's state, shared with its thread

 private:
  void finished(Ticket ticket, HttpResult result);

  QObject receiver_;  // main-thread object the workers post their outcome to
  std::map<Ticket, std::shared_ptr<Transfer>> transfers_;
  Ticket next_ = 1;
};

}  // namespace qs::platform
