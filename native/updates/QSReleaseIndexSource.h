// Downloads the release index for the update controller: the download mirror first, the code
// host's releases interface when the mirror fails or its body is not a release index. One fetch
// at a time, no redirect followed, paginated answers refused, the body capped at 4 MiB; it
// reports the body bytes or one error with a Chinese description, on the main thread.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "native/app/controllers/QSHostTypes.h"
#include "platform/http_client.h"

inline const QString kQSReleaseSourceErrorDomain = QStringLiteral("dev.quobisnap.release-source");
inline constexpr int64_t kQSReleaseIndexMaxBytes = 4194304;

// The body as UTF-8 text; nothing when any byte sequence is not valid UTF-8.
std::optional<QString> QSDecodeUTF8(const QByteArray &bytes);

class QSReleaseIndexSource final : public QObject {
 public:
  struct Addresses {
    QString mirror;  // the download mirror's "/updates/releases.json"
    QString api;     // the releases interface, "/repos/<owner>/<name>/releases?per_page=100"
  };
  // The addresses this build was configured with.
  static Addresses configuredAddresses();

  using Completion = std::function<void(std::optional<QByteArray> body, std::optional<QSError> error)>;

  // allowLoopbackHttp: test identities may name a server on 127.0.0.1 over plain http.
  QSReleaseIndexSource(qs::platform::HttpClient &client, Addresses addresses, bool allowLoopbackHttp = false,
                       QObject *parent = nullptr);
  // The same, owning its client.
  QSReleaseIndexSource(std::unique_ptr<qs::platform::HttpClient> client, Addresses addresses,
                       bool allowLoopbackHttp = false, QObject *parent = nullptr);
  ~QSReleaseIndexSource() override;

  // Main thread only. While a fetch runs the new caller gets code 1 at once and the running
  // fetch goes on; otherwise completion runs exactly once, after this source is idle again.
  void fetchReleases(Completion completion);
  // Main thread only. Ends the running fetch with the cancelled error.
  void cancel();
  bool isFetching() const { return ticket_ != 0; }
  const Addresses &addresses() const { return addresses_; }

  // What a response head means for an attempt, in the order the checks apply: a redirect, a
  // status other than 200, an announced length over the cap, a "next" page.
  static std::optional<QSError> responseError(const qs::platform::HttpHead &head, bool mirror);
  static QSError sourceError(int code, const QString &message);

 private:
  void startAttempt(bool mirror);
  void attemptEnded(qs::platform::HttpResult result);
  void finish(std::optional<QSError> error);

  std::unique_ptr<qs::platform::HttpClient> ownedClient_;
  qs::platform::HttpClient &client_;
  Addresses addresses_;
  bool allowLoopbackHttp_;
  qs::platform::HttpClient::Ticket ticket_ = 0;  // non-zero while a fetch runs
  uint64_t attempt_ = 0;
  bool tryingMirror_ = false;
  QByteArray body_;
  Completion completion_;
};
