/*
 * Each get runs one transfer on its own thread through libcurl's easy interface. The header and
 * body callbacks fill the shared Transfer, apply the request's head check and body cap, and the
 * progress callback polls the cancel flag. The outcome is posted to receiver_, where finished
 * joins the thread, drops the transfer and calls done unless the transfer was cancelled or its
 * context is gone. An address that httpAddressRefusal rejects starts no thread; its refusal still
 * arrives later through finished.
 */
#include "platform/curl_http_client.h"

#include <QMetaObject>
#include <QTimer>
#include <QUrl>
#include <atomic>
#include <cmath>
#include <curl/curl.h>
#include <mutex>
#include <thread>

namespace qs::platform {

struct CurlHttpClient::Transfer {
  HttpRequest request;
  QPointer<QObject> context;
  bool hadContext = false;
  std::function<void(HttpResult)> done;
  // Set by cancel and the destructor, and read by the worker inside onProgress.
  std::atomic<bool> cancelled{false};
  std::thread thread;

  // Worker-side state.
  HttpHead head;
  // Set only when a blank line ends a final (non-1xx) head. Without it a completed transfer counts
  // as a bad server response.
  bool headComplete = false;
  std::optional<Error> stopError;  // a refused head or an oversized body
  QByteArray body;
};

namespace {

void initialiseCurlOnce() {
  static std::once_flag once;
  // curl_global_init must run once per process before any easy handle exists. call_once ensures
  // this even when several clients are built.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

QByteArray trimmed(const char *data, size_t size) { return QByteArray(data, static_cast<qsizetype>(size)).trimmed(); }

size_t onHeader(char *data, size_t size, size_t count, void *user) {
  auto *t = static_cast<CurlHttpClient::Transfer *>(user);
  size_t n = size * count;
  QByteArray line = trimmed(data, n);
  // For a status line such as "HTTP/1.1 200 OK", parts[1] is "200", so the status is 200. "HTTP/2
  // 404" gives 404. A missing or non-numeric code gives 0.
  if (line.startsWith("HTTP/")) {
    // A new response begins (an interim 1xx one came before): its head replaces the last.
    t->head = HttpHead{};
    QList<QByteArray> parts = line.split(' ');
    bool ok = false;
    int status = parts.size() > 1 ? parts[1].toInt(&ok) : 0;
    t->head.status = ok ? status : 0;
    return n;
  }
  if (line.isEmpty()) {
    // The blank line ending an interim 1xx head does not complete the head; the next status line
    // starts the real one.
    if (t->head.status >= 100 && t->head.status < 200) return n;
    t->headComplete = true;
    if (t->request.checkHead) {
      if (std::optional<Error> error = t->request.checkHead(t->head)) {
        t->stopError = error;
        // Answering fewer bytes than given makes libcurl abort the transfer. perform then reports
        // stopError instead of libcurl's code.
        return 0;  // ends the transfer before the body
      }
    }
    return n;
  }
  qsizetype colon = line.indexOf(':');
  // Lines with no colon, or with a colon first, are skipped.
  if (colon <= 0) return n;
  QByteArray name = line.left(colon).trimmed().toLower();
  QByteArray value = line.mid(colon + 1).trimmed();
  if (name == "content-length") {
    bool ok = false;
    qlonglong length = value.toLongLong(&ok);
    // A negative or non-numeric Content-Length is ignored.
    if (ok && length >= 0) t->head.contentLength = length;
  } else if (name == "location") {
    t->head.location = value;
  } else if (name == "link") {
    // Repeated Link headers are joined with ", ".
    t->head.link = t->head.link.isEmpty() ? value : t->head.link + ", " + value;
  }
  return n;
}

size_t onBody(char *data, size_t size, size_t count, void *user) {
  auto *t = static_cast<CurlHttpClient::Transfer *>(user);
  size_t n = size * count;
  // Counted here, on the bytes as they arrive: a chunked body announces no length.
  if (static_cast<int64_t>(t->body.size()) + static_cast<int64_t>(n) > t->request.maxBodyBytes) {
    t->stopError = t->request.bodyTooLarge;
    return 0;
  }
  t->body.append(data, static_cast<qsizetype>(n));
  return n;
}

// libcurl calls this periodically. A nonzero answer aborts the transfer with
// CURLE_ABORTED_BY_CALLBACK.
int onProgress(void *user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto *t = static_cast<CurlHttpClient::Transfer *>(user);
  return t->cancelled.load() ? 1 : 0;
}

Error errorOfCurl(CURLcode code) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT: return urlError(kUrlErrorTimedOut);
    case CURLE_ABORTED_BY_CALLBACK: return urlError(kUrlErrorCancelled);
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT: return urlError(kUrlErrorUnsupportedURL);
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return urlError(kUrlErrorCannotFindHost);
    case CURLE_COULDNT_CONNECT: return urlError(kUrlErrorCannotConnect);
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE: return urlError(kUrlErrorConnectionLost);
    case CURLE_PEER_FAILED_VERIFICATION: return urlError(kUrlErrorUntrustedCertificate);
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_USE_SSL_FAILED: return urlError(kUrlErrorSecureConnectionFailed);
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_BAD_CONTENT_ENCODING: return urlError(kUrlErrorBadServerResponse);
    default: return urlError(kUrlErrorUnknown);
  }
}

// Rounds up with a 1 ms floor: 2.5 s gives 2500, 0.0004 s gives 1, and 0 or a negative value gives
// 1.
long milliseconds(double seconds) { return static_cast<long>(std::ceil(std::max(seconds, 0.001) * 1000)); }

HttpResult perform(CurlHttpClient::Transfer &t) {
  HttpResult result;
  CURL *curl = curl_easy_init();
  if (!curl) {
    result.error = urlError(kUrlErrorUnknown);
    return result;
  }
  QByteArray url = t.request.url.toUtf8();
  bool plainHttp = QUrl(t.request.url).scheme().toLower() == QStringLiteral("http");
  curl_slist *headers = nullptr;
  for (const auto &[name, value] : t.request.headers) headers = curl_slist_append(headers, (name + ": " + value).constData());
  curl_easy_setopt(curl, CURLOPT_URL, url.constData());
  curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  // Redirects are not followed. A Location header is left in the head for the caller.
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  // The address was checked before the transfer started; only its own scheme may be spoken.
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, plainHttp ? "http" : "https");
  // Keeps libcurl from using signals for time-outs, which a multithreaded program needs.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, milliseconds(t.request.connectTimeout));
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, milliseconds(t.request.totalTimeout));
  // A stall of a whole connect time-out without a byte ends the transfer too.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  // A 10 s connect time-out gives a 10 s stall limit. A 0.5 s one gives 500 / 1000 = 0, raised to
  // 1 s.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, std::max(1L, milliseconds(t.request.connectTimeout) / 1000));
  // Heads from a proxy's CONNECT reply never reach onHeader, so they cannot replace the server's
  // head.
  curl_easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
  // The transfer-info callback runs only when progress is switched on.
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
  // No cookie engine (CURLOPT_COOKIEFILE stays unset), no connection shared with another
  // transfer: each transfer starts from nothing.
  curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
  CURLcode code = curl_easy_perform(curl);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);

  result.head = t.head;
  // Cancellation is checked first, then stopError, then libcurl's code. This order matters because
  // a callback abort also yields an error code, which errorOfCurl would otherwise read as unknown.
  if (t.cancelled.load()) {
    result.error = urlError(kUrlErrorCancelled);
  } else if (t.stopError) {
    result.error = t.stopError;
  } else if (code != CURLE_OK) {
    result.error = errorOfCurl(code);
  } else if (!t.headComplete) {
    result.error = urlError(kUrlErrorBadServerResponse);
  } else {
    // The body is handed over only on success. Failures carry the head and no body.
    result.body = std::move(t.body);
  }
  return result;
}

}  // namespace

CurlHttpClient::CurlHttpClient() { initialiseCurlOnce(); }

CurlHttpClient::~CurlHttpClient() {
  // Every flag is raised before any join, so all threads wind down together rather than one after
  // another.
  for (auto &[ticket, transfer] : transfers_) transfer->cancelled = true;
  for (auto &[ticket, transfer] : transfers_)
    if (transfer->thread.joinable()) transfer->thread.join();
}

HttpClient::Ticket CurlHttpClient::get(HttpRequest request, QObject *context, std::function<void(HttpResult)> done) {
  Ticket ticket = next_++;
  auto transfer = std::make_shared<Transfer>();
  transfer->context = context;
  transfer->hadContext = context != nullptr;
  transfer->done = std::move(done);
  // A refused request never gets a thread or its request moved in, so finished finds nothing to
  // join.
  if (std::optional<Error> refusal = httpAddressRefusal(request)) {
    transfers_[ticket] = transfer;
    // The zero-delay timer on receiver_ delivers the refusal on a later turn of the loop, never
    // inside get, and not after the client is gone.
    QTimer::singleShot(0, &receiver_, [this, ticket, error = *refusal] { finished(ticket, HttpResult{error, {}, {}}); });
    return ticket;
  }
  transfer->request = std::move(request);
  transfers_[ticket] = transfer;
  QObject *receiver = &receiver_;
  // The raw pointer stays valid: the shared_ptr in transfers_, and then finished's local copy,
  // keeps the Transfer alive until the thread is joined.
  transfer->thread = std::thread([this, receiver, ticket, raw = transfer.get()] {
    HttpResult result = perform(*raw);
    // The receiver outlives this thread: the destructor joins before it goes.
    QMetaObject::invokeMethod(
        receiver, [this, ticket, result = std::move(result)]() mutable { finished(ticket, std::move(result)); },
        Qt::QueuedConnection);
  });
  return ticket;
}

void CurlHttpClient::cancel(Ticket ticket) {
  auto it = transfers_.find(ticket);
  if (it == transfers_.end()) return;
  it->second->cancelled = true;
  // finished still runs for this ticket and drops the transfer, but it calls nothing.
  it->second->done = nullptr;  // the thread is joined when its outcome arrives
}

void CurlHttpClient::finished(Ticket ticket, HttpResult result) {
  auto it = transfers_.find(ticket);
  // An unknown ticket, one already finished, is ignored.
  if (it == transfers_.end()) return;
  std::shared_ptr<Transfer> transfer = it->second;
  transfers_.erase(it);
  if (transfer->thread.joinable()) transfer->thread.join();  // it posted this as its last act
  std::function<void(HttpResult)> done = std::move(transfer->done);
  // done runs only when it is still set, the transfer was not cancelled, and any context that was
  // given still exists. A null context means done always runs.
  if (!done || transfer->cancelled.load() || (transfer->hadContext && !transfer->context)) return;
  done(std::move(result));
}

}  // namespace qs::platform
