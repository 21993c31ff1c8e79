// qs-release-fetch MIRROR API: one release-index fetch through the application's fetcher on
// libcurl (plain http allowed to 127.0.0.1, as in a test identity), printed as
// {"body": text or null, "error": {"domain", "code", "message"} or null}. Test only.
#include <QCoreApplication>
#include <QTimer>
#include <cstdio>

#include "native/updates/QSReleaseIndexSource.h"
#include "platform/curl_http_client.h"
#include "platform/json.h"
#include "quobi/core.h"

using namespace qs::platform;

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  if (argc != 3) {
    std::fputs("usage: qs-release-fetch MIRROR-URL API-URL\n", stderr);
    return 2;
  }
  core_init();
  QSReleaseIndexSource source(std::make_unique<CurlHttpClient>(),
                              {QString::fromUtf8(argv[1]), QString::fromUtf8(argv[2])}, true);
  source.fetchReleases([](std::optional<QByteArray> body, std::optional<QSError> error) {
    Json out(JsonObject{{u"body", body ? json(QString::fromUtf8(*body)) : Json()},
                        {u"error", error ? error->toJson() : Json()}});
    QByteArray text = toUtf8(out) + '\n';
    std::fwrite(text.constData(), 1, static_cast<size_t>(text.size()), stdout);
    std::fflush(stdout);
    QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
  });
  return app.exec();
}
