// The process environment as a value, so the rules that read it can be tested with any.
#pragma once

#include <QHash>
#include <QString>

namespace qs::platform {

class Environment {
 public:
  Environment() = default;
  explicit Environment(QHash<QString, QString> values) : values_(std::move(values)) {}
  static Environment system();

  // The value, or a null QString when unset. An empty value is returned as empty.
  QString value(const QString &name) const { return values_.value(name); }
  bool isSetAndNotEmpty(const QString &name) const { return !values_.value(name).isEmpty(); }
  void set(const QString &name, const QString &value) { values_.insert(name, value); }
  void unset(const QString &name) { values_.remove(name); }

  // XDG folders: the variable when it holds an absolute path, else the default under HOME.
  QString dataHome() const;    // Application Support: $XDG_DATA_HOME or ~/.local/share
  QString configHome() const;  // suite files: $XDG_CONFIG_HOME or ~/.config
  QString runtimeDir() const;  // $XDG_RUNTIME_DIR, else the temporary folder
  QString tempDir() const;     // $TMPDIR or /tmp
  QString home() const;

 private:
  QHash<QString, QString> values_;
};

}  // namespace qs::platform
