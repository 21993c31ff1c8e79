// What the program asks of the desktop beyond its own windows: opening addresses and files,
// and the beep. In a test identity addresses are recorded and never opened.
#pragma once

#include <QString>
#include <QStringList>

namespace qs::platform {

class Desktop {
 public:
  explicit Desktop(bool recordOnly) : recordOnly_(recordOnly) {}
  virtual ~Desktop() = default;

  // Asks the desktop to open the address (a web page, a folder, a settings pane); false when
  // the desktop refused. Recorded either way.
  virtual bool openUrl(const QString &url);
  // Shows the file in the desktop's file manager (its folder opened, the file selected where
  // the file manager can); recorded as the file's address.
  virtual bool revealFile(const QString &path);
  virtual void beep();

  const QStringList &openedUrls() const { return opened_; }
  int beeps() const { return beeps_; }
  bool recordOnly() const { return recordOnly_; }

 private:
  bool recordOnly_;
  QStringList opened_;
  int beeps_ = 0;
};

}  // namespace qs::platform
