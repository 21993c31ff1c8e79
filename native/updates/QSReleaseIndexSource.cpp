#include "native/updates/QSReleaseIndexSource.h"

#include <QStringDecoder>

#include "native/app/QSCoreText.h"
#include "platform/main_thread.h"
#include "quobi/core.h"

using namespace qs::platform;

namespace {

const char *const kMainThreadRule = "Release source is main-thread only";

// The mirror answers within 8 s or the interface is asked; the interface has 15 s per stall
// and 30 s in all.
constexpr double kMirrorTimeout = 8;
constexpr double kApiStallTimeout = 15;
constexpr double kApiTotalTimeout = 30;

// The ticket of an attempt whose transfer has answered.
constexpr HttpClient::Ticket kAnswered = ~HttpClient::Ticket(0);

bool isRedirect(int status) { return status == 301 || status == 302 || status == 303 || status == 307 || status == 308; }

// Whether the mirror's body is a release index the core accepts.
bool isReleaseIndex(const QByteArray &body) {
  std::optional<QString> text = QSDecodeUTF8(body);
  if (!text) return false;
  CoreString version = QSReleaseString(QStringLiteral("0.0.0-alpha.1"));
  CoreString index = QSReleaseString(*text);
  int32_t handle = update_release_create(version, 0, index);
  core_release(version);
  core_release(index);
  if (handle == 0) return false;
  update_release_dispose(handle);
  return true;
}

}  // namespace

std::optional<QString> QSDecodeUTF8(const QByteArray &bytes) {
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = decoder.decode(bytes);
  if (decoder.hasError()) return std::nullopt;
  return text;
}

QSReleaseIndexSource::Addresses QSReleaseIndexSource::configuredAddresses() {
  return Addresses{QStringLiteral(QS_RELEASE_INDEX_MIRROR_URL), QStringLiteral(QS_RELEASE_INDEX_API_URL)};
}

QSError QSReleaseIndexSource::sourceError(int code, const QString &message) {
  return QSError{kQSReleaseSourceErrorDomain, code, message};
}

QSReleaseIndexSource::QSReleaseIndexSource(HttpClient &client, Addresses addresses, bool allowLoopbackHttp, QObject *parent)
    : QObject(parent), client_(client), addresses_(std::move(addresses)), allowLoopbackHttp_(allowLoopbackHttp) {}

QSReleaseIndexSource::QSReleaseIndexSource(std::unique_ptr<HttpClient> client, Addresses addresses, bool allowLoopbackHttp,
                                           QObject *parent)
    : QObject(parent), ownedClient_(std::move(client)), client_(*ownedClient_), addresses_(std::move(addresses)),
      allowLoopbackHttp_(allowLoopbackHttp) {}

QSReleaseIndexSource::~QSReleaseIndexSource() {
  if (ticket_) client_.cancel(ticket_);
}

std::optional<QSError> QSReleaseIndexSource::responseError(const HttpHead &head, bool mirror) {
  // Redirects are never followed: the request is refused before its target is asked.
  if (isRedirect(head.status) && !head.location.isEmpty())
    return sourceError(4, QStringLiteral("更新地址发生变化，请从发布页面确认。"));
  if (head.status != 200) {
    if (!mirror && (head.status == 403 || head.status == 429))
      return sourceError(head.status, QStringLiteral("GitHub 暂时限制了更新请求，请稍后重试。"));
    return sourceError(head.status, QStringLiteral("更新服务暂时不可用（HTTP %1）。").arg(head.status));
  }
  if (head.contentLength && *head.contentLength > kQSReleaseIndexMaxBytes)
    return sourceError(2, QStringLiteral("更新列表过大，已停止读取。请稍后重试。"));
  if (head.link.contains("rel=\"next\""))
    return sourceError(3, QStringLiteral("更新列表超出当前支持范围，请从发布页面确认最新版本。"));
  return std::nullopt;
}

void QSReleaseIndexSource::fetchReleases(Completion completion) {
  requireMainThread(kMainThreadRule);
  if (ticket_) {
    if (completion) completion(std::nullopt, sourceError(1, QStringLiteral("正在检查更新，请稍候。")));
    return;
  }
  completion_ = std::move(completion);
  startAttempt(true);
}

void QSReleaseIndexSource::cancel() {
  requireMainThread(kMainThreadRule);
  if (!ticket_) return;
  finish(QSError{kUrlErrorDomain, kUrlErrorCancelled, QStringLiteral("更新检查已取消。")});
}

void QSReleaseIndexSource::startAttempt(bool mirror) {
  tryingMirror_ = mirror;
  body_.clear();
  HttpRequest request;
  request.url = mirror ? addresses_.mirror : addresses_.api;
  request.connectTimeout = mirror ? kMirrorTimeout : kApiStallTimeout;
  request.totalTimeout = mirror ? kMirrorTimeout : kApiTotalTimeout;
  request.headers.emplace_back("Accept", mirror ? "application/json" : "application/vnd.github+json");
  if (!mirror) request.headers.emplace_back("X-GitHub-Api-Version", "2022-11-28");
  request.headers.emplace_back("User-Agent", "Quobi-Snap-update-check");
  request.maxBodyBytes = kQSReleaseIndexMaxBytes;
  request.bodyTooLarge = sourceError(2, QStringLiteral("更新列表过大，已停止读取。请稍后重试。"));
  request.allowLoopbackHttp = allowLoopbackHttp_;
  request.checkHead = [mirror](const HttpHead &head) { return responseError(head, mirror); };
  // Each attempt has its own number: an answer of an abandoned attempt matches no longer.
  uint64_t attempt = ++attempt_;
  ticket_ = client_.get(std::move(request), this, [this, attempt](HttpResult result) {
    if (attempt != attempt_ || !ticket_) return;
    attemptEnded(std::move(result));
  });
}

void QSReleaseIndexSource::attemptEnded(HttpResult result) {
  std::optional<QSError> error = result.error;
  if (!error) body_ = std::move(result.body);
  if (!error && tryingMirror_ && !isReleaseIndex(body_))
    error = sourceError(5, QStringLiteral("镜像返回了无效更新信息。"));
  if (tryingMirror_ && error) {
    // Any failure of the mirror is silent: the interface is asked next.
    ticket_ = 0;
    startAttempt(false);
    return;
  }
  ticket_ = kAnswered;
  finish(error);
}

void QSReleaseIndexSource::finish(std::optional<QSError> error) {
  Completion completion = std::move(completion_);
  completion_ = nullptr;
  std::optional<QByteArray> body;
  if (!error) body = body_;
  body_.clear();
  // A transfer still running is abandoned; its answer never comes.
  if (ticket_ && ticket_ != kAnswered) client_.cancel(ticket_);
  ticket_ = 0;
  ++attempt_;
  if (completion) completion(std::move(body), std::move(error));
}
