/*
 * Maps transfer error codes to errors with a description, decides which request addresses may be
 * fetched, and implements the client that tests answer by hand. get records every request as
 * Pending and, when the address is refused, schedules that refusal for a later loop turn. respond
 * and fail answer the newest waiting request. complete hands the result to done at most once and
 * drops it when the request's context has been destroyed. cancel only clears done, so the entry
 * stays in requests_ but is never answered.
 */
#include "platform/http_client.h"

#include <QHostAddress>
#include <QTimer>
#include <QUrl>

namespace qs::platform {

Error urlError(int code) {
  QString text;
  switch (code) {
    case kUrlErrorCancelled: text = QStringLiteral("请求已取消。"); break;
    case kUrlErrorTimedOut: text = QStringLiteral("请求超时。"); break;
    case kUrlErrorUnsupportedURL: text = QStringLiteral("不支持这个网络地址。"); break;
    case kUrlErrorCannotFindHost: text = QStringLiteral("找不到服务器。"); break;
    case kUrlErrorCannotConnect: text = QStringLiteral("无法连接到服务器。"); break;
    case kUrlErrorConnectionLost: text = QStringLiteral("网络连接已中断。"); break;
    case kUrlErrorBadServerResponse: text = QStringLiteral("服务器的回应无效。"); break;
    case kUrlErrorSecureConnectionFailed: text = QStringLiteral("无法建立安全连接。"); break;
    case kUrlErrorUntrustedCertificate: text = QStringLiteral("服务器的证书无效。"); break;
    // Any code not listed is reported as kUrlErrorUnknown, so the returned code is always one of
    // the constants.
    default: code = kUrlErrorUnknown; text = QStringLiteral("网络请求失败。"); break;
  }
  return Error{kUrlErrorDomain, code, text};
}

std::optional<Error> httpAddressRefusal(const HttpRequest &request) {
  QUrl url(request.url, QUrl::StrictMode);
  if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty()) return urlError(kUrlErrorUnsupportedURL);
  QString scheme = url.scheme().toLower();
  // The scheme is compared lower-cased, so HTTPS passes as well.
  if (scheme == QStringLiteral("https")) return std::nullopt;
  if (scheme == QStringLiteral("http") && request.allowLoopbackHttp) {
    QString host = url.host();
    if (host == QStringLiteral("localhost") || QHostAddress(host).isLoopback()) return std::nullopt;
  }
  return urlError(kUrlErrorUnsupportedURL);
}

// ---- ScriptedHttpClient

HttpClient::Ticket ScriptedHttpClient::get(HttpRequest request, QObject *context, std::function<void(HttpResult)> done) {
  Ticket ticket = next_++;
  std::optional<Error> refusal = httpAddressRefusal(request);
  // A refused request is recorded too, so requests() lists it. hadContext tells a request made
  // without a context apart from one whose context has since been destroyed, which the QPointer
  // alone cannot.
  requests_.push_back(Pending{ticket, std::move(request), context, context != nullptr, std::move(done), false});
  if (refusal) {
    // Delivered on a later loop turn, as a real transfer's answer is.
    QTimer::singleShot(0, [this, ticket, error = *refusal] {
      // The lookup is by ticket, not by a captured pointer, because requests_ may have grown and
      // reallocated before this runs.
      for (Pending &p : requests_)
        if (p.ticket == ticket) {
          // A cancel before this turn has cleared done, so nothing is delivered.
          if (!p.cancelled && p.done) complete(p, HttpResult{error, {}, {}});
          break;  // completing may add requests
        }
    });
  }
  return ticket;
}

void ScriptedHttpClient::cancel(Ticket ticket) {
  for (Pending &p : requests_)
    if (p.ticket == ticket) {
      p.cancelled = true;
      p.done = nullptr;
    }
}

ScriptedHttpClient::Pending *ScriptedHttpClient::waitingMutable() {
  // Searching from the back makes the newest live request win; a refused request also qualifies
  // until its timer fires.
  for (auto it = requests_.rbegin(); it != requests_.rend(); ++it)
    if (!it->cancelled && it->done) return &*it;
  return nullptr;
}

const ScriptedHttpClient::Pending *ScriptedHttpClient::waiting() const {
  return const_cast<ScriptedHttpClient *>(this)->waitingMutable();
}

void ScriptedHttpClient::complete(Pending &pending, HttpResult result) {
  // done is moved out and cleared before it runs, so each request is answered at most once and
  // waiting() skips it from then on.
  std::function<void(HttpResult)> done = std::move(pending.done);
  pending.done = nullptr;
  // A request whose context has been destroyed is dropped silently; one made without a context
  // always runs.
  if (pending.hadContext && !pending.context) return;
  done(std::move(result));
}

void ScriptedHttpClient::respond(const HttpHead &head, const QByteArray &body) {
  Pending *p = waitingMutable();
  if (!p) return;
  HttpResult result;
  result.head = head;
  if (p->request.checkHead) result.error = p->request.checkHead(head);
  // The body cap applies only after the head check passed; with the default maxBodyBytes of 0, any
  // non-empty body fails with bodyTooLarge.
  if (!result.error && body.size() > p->request.maxBodyBytes) result.error = p->request.bodyTooLarge;
  // The body is kept only when there is no error, as HttpResult promises.
  if (!result.error) result.body = body;
  complete(*p, std::move(result));
}

void ScriptedHttpClient::fail(const Error &error) {
  // With no request waiting, the failure is discarded.
  if (Pending *p = waitingMutable()) complete(*p, HttpResult{error, {}, {}});
}

}  // namespace qs::platform
