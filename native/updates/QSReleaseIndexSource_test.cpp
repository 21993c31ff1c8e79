// The release index fetcher over the scripted HTTP client: the order of sources, what each
// response head means, the body cap, one fetch at a time, cancellation.
#include <QCoreApplication>
#include <gtest/gtest.h>
#include <thread>

#include "native/updates/QSReleaseIndexSource.h"
#include "native/updates/QSUpdateTestSupport.h"

using namespace qs::platform;

namespace {

struct Outcome {
  int calls = 0;
  std::optional<QByteArray> body;
  std::optional<QSError> error;
};

class ReleaseSource : public ::testing::Test {
 protected:
  ScriptedHttpClient client;
  QSReleaseIndexSource source{client, {QStringLiteral("https://dl.example.org/updates/releases.json"),
                                       QStringLiteral("https://api.example.org/repos/quobi/quobi-snap/releases?per_page=100")}};
  Outcome outcome;

  void fetch() {
    source.fetchReleases([this](std::optional<QByteArray> body, std::optional<QSError> error) {
      ++outcome.calls;
      outcome.body = std::move(body);
      outcome.error = std::move(error);
    });
  }
  static HttpHead ok(std::optional<int64_t> length = std::nullopt) { return HttpHead{200, length, {}, {}}; }
  static HttpHead status(int code) { return HttpHead{code, std::nullopt, {}, {}}; }
  QString url(size_t i) const { return client.requests().at(i).request.url; }
};

QByteArray header(const HttpRequest &r, const QByteArray &name) {
  for (const auto &[n, v] : r.headers)
    if (n == name) return v;
  return QByteArray();
}

}  // namespace

TEST(ReleaseSourceHeads, EachHeadGivesThePartsOutcomeInOrder) {
  struct Case {
    HttpHead head;
    bool mirror;
    int code;  // 0: accepted
    const char *message;
  };
  const Case cases[] = {
      {{200, std::nullopt, {}, {}}, false, 0, ""},
      {{200, kQSReleaseIndexMaxBytes, {}, {}}, false, 0, ""},
      {{200, kQSReleaseIndexMaxBytes + 1, {}, {}}, false, 2, "更新列表过大，已停止读取。请稍后重试。"},
      {{200, std::nullopt, {}, "<https://x/?page=2>; rel=\"next\", <https://x/?page=9>; rel=\"last\""}, false, 3,
       "更新列表超出当前支持范围，请从发布页面确认最新版本。"},
      {{200, std::nullopt, {}, "<https://x/?page=1>; rel=\"prev\""}, false, 0, ""},
      {{301, std::nullopt, "https://elsewhere.example/", {}}, false, 4, "更新地址发生变化，请从发布页面确认。"},
      {{308, std::nullopt, "/moved", {}}, true, 4, "更新地址发生变化，请从发布页面确认。"},
      // A redirect status without an address to go to is an answer like any other.
      {{302, std::nullopt, {}, {}}, false, 302, "更新服务暂时不可用（HTTP 302）。"},
      {{404, std::nullopt, {}, {}}, false, 404, "更新服务暂时不可用（HTTP 404）。"},
      {{403, std::nullopt, {}, {}}, false, 403, "GitHub 暂时限制了更新请求，请稍后重试。"},
      {{429, std::nullopt, {}, {}}, false, 429, "GitHub 暂时限制了更新请求，请稍后重试。"},
      {{429, std::nullopt, {}, {}}, true, 429, "更新服务暂时不可用（HTTP 429）。"},
      {{500, kQSReleaseIndexMaxBytes + 1, {}, "rel=\"next\""}, false, 500, "更新服务暂时不可用（HTTP 500）。"},
      {{0, std::nullopt, {}, {}}, false, 0, "更新服务暂时不可用（HTTP 0）。"},
  };
  for (const Case &c : cases) {
    std::optional<QSError> error = QSReleaseIndexSource::responseError(c.head, c.mirror);
    SCOPED_TRACE(c.head.status);
    if (!*c.message) {
      EXPECT_FALSE(error.has_value());
      continue;
    }
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->domain, kQSReleaseSourceErrorDomain);
    EXPECT_EQ(error->code, c.code);
    EXPECT_EQ(error->message, QString::fromUtf8(c.message));
  }
}

TEST_F(ReleaseSource, AFailedMirrorIsSilentAndTheInterfaceAnswers) {
  fetch();
  ASSERT_EQ(client.requests().size(), 1u);
  const HttpRequest &mirror = client.requests()[0].request;
  EXPECT_EQ(mirror.url, source.addresses().mirror);
  EXPECT_EQ(header(mirror, "Accept"), "application/json");
  EXPECT_TRUE(header(mirror, "X-GitHub-Api-Version").isEmpty());
  EXPECT_EQ(header(mirror, "User-Agent"), "Quobi-Snap-update-check");
  EXPECT_EQ(mirror.connectTimeout, 8);
  EXPECT_EQ(mirror.totalTimeout, 8);
  EXPECT_EQ(mirror.maxBodyBytes, kQSReleaseIndexMaxBytes);
  EXPECT_FALSE(mirror.allowLoopbackHttp);
  client.respond(status(404));
  EXPECT_EQ(outcome.calls, 0);

  ASSERT_EQ(client.requests().size(), 2u);
  const HttpRequest &api = client.requests()[1].request;
  EXPECT_EQ(api.url, source.addresses().api);
  EXPECT_EQ(header(api, "Accept"), "application/vnd.github+json");
  EXPECT_EQ(header(api, "X-GitHub-Api-Version"), "2022-11-28");
  EXPECT_EQ(header(api, "User-Agent"), "Quobi-Snap-update-check");
  EXPECT_EQ(api.connectTimeout, 15);
  EXPECT_EQ(api.totalTimeout, 30);
  // The interface's body is not tested here: the update controller reads it.
  client.respond(ok(), "not even JSON");
  EXPECT_EQ(outcome.calls, 1);
  ASSERT_TRUE(outcome.body.has_value());
  EXPECT_EQ(*outcome.body, "not even JSON");
  EXPECT_FALSE(outcome.error.has_value());
  EXPECT_FALSE(source.isFetching());
}

TEST_F(ReleaseSource, TheMirrorsBodyMustBeAReleaseIndex) {
  const QByteArray index = QSReleaseIndexJSON({QSReleaseEntry{"1.3.0"}});
  for (const QByteArray &bad : {QByteArray("<html>maintenance</html>"), QByteArray("{\"releases\": []}"),
                                QByteArray("[{\"draft\": \"no\"}]"), QByteArray("[\"\xff\xfe\"]")}) {
    outcome = {};
    fetch();
    client.respond(ok(), bad);
    ASSERT_EQ(client.waiting()->request.url, source.addresses().api) << bad.constData();
    client.respond(status(500));
    EXPECT_EQ(outcome.calls, 1);
    EXPECT_EQ(outcome.error->code, 500);
  }
  outcome = {};
  size_t before = client.requests().size();
  fetch();
  client.respond(ok(), index);
  EXPECT_EQ(client.requests().size(), before + 1);  // the interface was never asked
  ASSERT_TRUE(outcome.body.has_value());
  EXPECT_EQ(*outcome.body, index);
}

TEST_F(ReleaseSource, TheBodyCapHoldsForEveryAttemptAndExactlyFourMebibytesPass) {
  fetch();
  client.respond(status(404));
  client.respond(ok(), QByteArray(kQSReleaseIndexMaxBytes + 1, ' '));
  ASSERT_TRUE(outcome.error.has_value());
  EXPECT_EQ(outcome.error->code, 2);
  EXPECT_FALSE(outcome.body.has_value());

  outcome = {};
  fetch();
  client.respond(status(404));
  client.respond(ok(), QByteArray(kQSReleaseIndexMaxBytes, ' '));
  ASSERT_TRUE(outcome.body.has_value());
  EXPECT_EQ(outcome.body->size(), kQSReleaseIndexMaxBytes);
}

TEST_F(ReleaseSource, OneFetchAtATime) {
  fetch();
  Outcome second;
  source.fetchReleases([&second](std::optional<QByteArray> body, std::optional<QSError> error) {
    ++second.calls;
    second.body = body;
    second.error = error;
  });
  EXPECT_EQ(second.calls, 1);
  ASSERT_TRUE(second.error.has_value());
  EXPECT_EQ(second.error->code, 1);
  EXPECT_EQ(second.error->message, QStringLiteral("正在检查更新，请稍候。"));
  EXPECT_EQ(client.requests().size(), 1u);
  client.respond(status(404));
  client.respond(ok(), "[]");
  EXPECT_EQ(outcome.calls, 1);
  EXPECT_EQ(*outcome.body, "[]");
}

TEST_F(ReleaseSource, CancellingReportsOnceAndLateAnswersAreIgnored) {
  fetch();
  client.respond(status(404));
  source.cancel();
  EXPECT_EQ(outcome.calls, 1);
  EXPECT_EQ(outcome.error->domain, kUrlErrorDomain);
  EXPECT_EQ(outcome.error->code, kUrlErrorCancelled);
  EXPECT_EQ(outcome.error->message, QStringLiteral("更新检查已取消。"));
  EXPECT_TRUE(client.requests()[1].cancelled);
  client.respond(ok(), "[]");  // nothing waits any more
  source.cancel();             // and nothing runs
  EXPECT_EQ(outcome.calls, 1);
}

TEST_F(ReleaseSource, TheCompletionMayStartTheNextFetch) {
  int completions = 0;
  std::function<void(std::optional<QByteArray>, std::optional<QSError>)> again;
  again = [&](std::optional<QByteArray>, std::optional<QSError> error) {
    ++completions;
    EXPECT_FALSE(error && error->code == 1);
    if (completions == 1) source.fetchReleases(again);
  };
  source.fetchReleases(again);
  client.respond(status(404));
  client.respond(status(500));
  EXPECT_EQ(completions, 1);
  EXPECT_TRUE(source.isFetching());
  client.respond(status(404));
  client.respond(status(500));
  EXPECT_EQ(completions, 2);
}

TEST_F(ReleaseSource, PlainHttpIsRefusedUnlessLoopbackIsAllowed) {
  QSReleaseIndexSource plain(client, {QStringLiteral("http://127.0.0.1:9/m"), QStringLiteral("http://example.org/a")});
  Outcome result;
  plain.fetchReleases([&result](std::optional<QByteArray> body, std::optional<QSError> error) {
    ++result.calls;
    result.body = body;
    result.error = error;
  });
  for (int i = 0; i < 3 && result.calls == 0; ++i) QCoreApplication::processEvents();
  EXPECT_EQ(result.calls, 1);
  EXPECT_EQ(result.error->code, kUrlErrorUnsupportedURL);

  HttpRequest loopback{QStringLiteral("http://127.0.0.1:8080/x"), {}, 1, 1, 1, {}, true, nullptr};
  EXPECT_FALSE(httpAddressRefusal(loopback).has_value());
  loopback.url = QStringLiteral("http://[::1]/x");
  EXPECT_FALSE(httpAddressRefusal(loopback).has_value());
  loopback.url = QStringLiteral("http://192.168.1.2/x");
  EXPECT_TRUE(httpAddressRefusal(loopback).has_value());
  loopback.url = QStringLiteral("https://user:secret@example.org/x");
  EXPECT_TRUE(httpAddressRefusal(loopback).has_value());
  loopback.url = QStringLiteral("ftp://example.org/x");
  EXPECT_TRUE(httpAddressRefusal(loopback).has_value());
}

TEST(ReleaseSourceThreads, CallsOffTheMainThreadStopTheProgram) {
  ScriptedHttpClient client;
  QSReleaseIndexSource source(client, {QStringLiteral("https://a.example/"), QStringLiteral("https://b.example/")});
  EXPECT_DEATH(std::thread([&] { source.fetchReleases(nullptr); }).join(), "Release source is main-thread only");
  EXPECT_DEATH(std::thread([&] { source.cancel(); }).join(), "Release source is main-thread only");
}
