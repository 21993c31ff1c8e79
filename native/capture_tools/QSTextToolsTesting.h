// What the text tools' unit tests share.
#pragma once

#include <QFile>
#include <QString>
#include <QTemporaryDir>

// A stand-in for the translator program: answers its standard input unchanged.
inline QString echoTranslator() {
  static QTemporaryDir dir;
  QString path = dir.path() + QStringLiteral("/echo-translator");
  if (!QFile::exists(path)) {
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write("#!/bin/sh\nexec cat\n");
    f.close();
    f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  }
  return path;
}
