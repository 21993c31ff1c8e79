// One HTTP GET at a time per request, with the limits a caller that reads small documents from
// the network needs: no redirect is followed, no cookie is kept, nothing is cached, connection
// and whole-transfer time-outs, a body cap counted on the bytes as they arrive, and a check of
// the response head that can stop the transfer before its body. The application uses libcurl
// on a worker thread (CurlHttpClient); unit tests use the scripted client.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "platform/errors.h"

namespace qs::platform {

// Errors of the transfer itself, in the URL loading system's domain and codes.
inline const QString kUrlErrorDomain = QStringLiteral("NSURLErrorDomain");
inline constexpr int kUrlErrorUnknown = -1;
inline constexpr int kUrlErrorCancelled = -999;
inline constexpr int kUrlErrorTimedOut = -1001;
inline constexpr int kUrlErrorUnsupportedURL = -1002;
inline constexpr int kUrlErrorCannotFindHost = -1003;
inline constexpr int kUrlErrorCannotConnect = -1004;
inline constexpr int kUrlErrorConnectionLost = -1005;
inline constexpr int kUrlErrorBadServerResponse = -1011;
inline constexpr int kUrlErrorSecureConnectionFailed = -1200;
inline constexpr int kUrlErrorUntrustedCertificate = -1202;
// The error of that code with its description.
Error urlError(int code);

// The head of the final response (interim 1xx heads are skipped).
struct HttpHead {
  int status = 0;
  std::optional<int64_t> contentLength;  // as announced; nothing when not announced
  QByteArray location;                   // the "Location" field; empty when absent
  QByteArray link;                       // every "Link" field, joined with ", "; empty when absent
};

struct HttpRequest {
  QString url;
  std::vector<std::pair<QByteArray, QByteArray>> headers;
  double connectTimeout = 15;  // seconds to connect, and the longest stall without a byte
  double totalTimeout = 30;    // seconds for the whole transfer
  int64_t maxBodyBytes = 0;    // a body of more bytes stops the transfer with bodyTooLarge
  Error bodyTooLarge;
  // Plain http is refused unless this is set and the host is the loopback interface.
  bool allowLoopbackHttp = false;
  // Decides on the head before any byte of the body is read; an error ends the transfer with
  // it. Runs on the transfer's own thread, so it must only read its arguments.
  std::function<std::optional<Error>(const HttpHead &)> checkHead;
};

struct HttpResult {
  std::optional<Error> error;
  HttpHead head;    // status 0 when no head arrived
  QByteArray body;  // the whole body when there is no error
};

class HttpClient {
 public:
  using Ticket = uint64_t;
  virtual ~HttpClient() = default;
  // Starts the transfer; done runs once, on the main thread on a later loop turn, unless the
  // transfer is cancelled first or context is gone by then.
  virtual Ticket get(HttpRequest request, QObject *context, std::function<void(HttpResult)> done) = 0;
  // done of that transfer never runs; the transfer stops soon. Unknown tickets are ignored.
  virtual void cancel(Ticket ticket) = 0;
};

// Whether a request may go to the address: https, or http to the loopback interface when the
// request allows it. The reason otherwise.
std::optional<Error> httpAddressRefusal(const HttpRequest &request);

// Transfers answered by the test: each request is kept until the test responds to it, and the
// response passes through the same head check and body cap as a real transfer.
class ScriptedHttpClient final : public HttpClient {
 public:
  struct Pending {
    Ticket ticket;
    HttpRequest request;
    QPointer<QObject> context;
    bool hadContext;
    std::function<void(HttpResult)> done;
    bool cancelled = false;
  };

  Ticket get(HttpRequest request, QObject *context, std::function<void(HttpResult)> done) override;
  void cancel(Ticket ticket) override;

  // Every request made, oldest first, cancelled ones included.
  const std::vector<Pending> &requests() const { return requests_; }
  // The newest request still waiting for its answer; null when none.
  const Pending *waiting() const;
  // Answers the newest waiting request with a head and body at once (done runs immediately,
  // as the main-loop delivery of a real transfer would).
  void respond(const HttpHead &head, const QByteArray &body = QByteArray());
  void fail(const Error &error);

 private:
  Pending *waitingMutable();
  void complete(Pending &pending, HttpResult result);
  std::vector<Pending> requests_;
  Ticket next_ = 1;
};

}  // namespace qs::platform
