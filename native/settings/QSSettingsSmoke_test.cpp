// The self-test report as written: keys sorted at every level, indented, numbers as integers,
// the fixed sentences added on every write.
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "native/settings/QSSettingsSmoke.h"

using namespace qs::platform;

TEST(SettingsReport, SortedIndentedAndCompleteOnEveryWrite) {
  QSJson report(JsonObject{{u"phase", json("general")},
                           {u"coreAction", QSJson(JsonObject{{u"passed", QSJson(true)}, {u"exportsCalled", json(QStringList{"b", "a"})}})},
                           {u"startup", QSJson(JsonObject{{u"residentBytes", QSJson(48578560.0)}, {u"appKitWindowClasses", QSJson(JsonArray())}})}});
  EXPECT_EQ(QSReportJSON(report), QByteArray(R"({
  "coreAction" : {
    "exportsCalled" : [
      "b",
      "a"
    ],
    "passed" : true
  },
  "phase" : "general",
  "startup" : {
    "appKitWindowClasses" : [],
    "residentBytes" : 48578560
  }
}
)"));
  QTemporaryDir dir;
  QSWriteSettingsReport(dir.path(), report);
  QFile file(dir.filePath(QStringLiteral("report.json")));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  auto written = parseJson(QString::fromUtf8(file.readAll()));
  ASSERT_TRUE(written.has_value());
  QStringList keys;
  for (const auto &member : written->as_object()) keys << qstring(member.first);
  EXPECT_EQ(keys, (QStringList{"coreAction", "memoryMeasurement", "phase", "scope", "startup"}));
  EXPECT_TRUE(stringOf(*written, u"memoryMeasurement").contains(QStringLiteral("/proc/self/smaps_rollup")));
  // Without an output folder nothing is written and nothing fails.
  QSWriteSettingsReport(QString(), report);
}
