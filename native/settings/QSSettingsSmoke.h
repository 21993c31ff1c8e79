// "--smoke": drives the settings window of the running application through a fixed script
// (open, pages, technical details, appearances, close, reopen, five open-close cycles), checks
// that every closed window and its controller were really destroyed, writes "report.json" and
// ends the application with the verdict.
#pragma once

#include <QByteArray>
#include <QString>

#include "native/app/controllers/QSHostTypes.h"

class QSNativeHost;

void QSRunSettingsSmoke(QSNativeHost &host);

// The report as written: indented JSON with the keys of every object sorted.
QByteArray QSReportJSON(const QSJson &report);
// Sets the report's two fixed sentences and writes "report.json" atomically into directory;
// a failure is logged and otherwise ignored.
void QSWriteSettingsReport(const QString &directory, QSJson &report);
