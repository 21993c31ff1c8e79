#include "native/recording/QSRecordingController.h"

#include <QDir>

#include "native/app/QSTestDriver.h"
#include "native/video_editor/QSVideoEditor.h"
#include "native/video_editor/QSVideoEditorDriver.h"
#include "native/video_editor/QSVideoSelfTest.h"
#include "platform/platform.h"
#include "platform/presenter.h"

QSError QSRecordingError(const QString &text) { return QSError{QStringLiteral("QuobiSnap.Recording"), 1, text}; }

QSRecordingController::QSRecordingController(QSHostContext &context) : context_(context) {
  if (context_.driver) QSRegisterVideoEditorSteps(*context_.driver, *this);
}

QSRecordingController::~QSRecordingController() = default;

// No recording flow runs yet: the flow's phases all read as "no flow".
bool QSRecordingController::captureInProgress() const { return false; }
bool QSRecordingController::canStop() const { return false; }
bool QSRecordingController::busy() const { return captureInProgress() || editor_ != nullptr; }
bool QSRecordingController::exporting() const { return editor_ && editor_->exporting(); }

QString QSRecordingController::stopActionTitle() const { return QStringLiteral("取消录屏"); }
QString QSRecordingController::statusItemTitle() const { return QString(); }

QString QSRecordingController::statusText() const {
  if (exporting()) return QStringLiteral("正在导出录屏…");
  if (editor_) return QStringLiteral("正在编辑录屏");
  return QStringLiteral("Quobi Snap");
}

QSWindowNumbers QSRecordingController::visibleEditorWindowNumbers() const {
  return editor_ ? editor_->visibleWindowNumbers() : QSWindowNumbers{};
}

void QSRecordingController::startRecording() {
  // While an editor is open a new recording waits: the editor comes to the front instead.
  if (busy()) {
    if (editor_) editor_->show();
    return;
  }
}

void QSRecordingController::stopRecording() {}

void QSRecordingController::resumeLastDraft() {}

void QSRecordingController::changed() {
  if (onStateChange) onStateChange();
}

void QSRecordingController::presentAlert(const QString &title, const std::optional<QSError> &error) {
  qs::platform::AlertRequest alert;
  alert.message = title;
  alert.informative = error && !error->message.isEmpty() ? error->message : QStringLiteral("请重试。");
  alert.buttons = {QStringLiteral("好")};
  context_.platform.presenter.runAlert(alert);
}

void QSRecordingController::openDraft(const QString &directory) {
  QSError error;
  std::shared_ptr<QSVideoEditor> editor =
      QSVideoEditor::open(QDir(directory).absolutePath(), context_.platform.presenter, &error);
  if (!editor) {
    presentAlert(QStringLiteral("无法打开录屏"), error);
    changed();
    return;
  }
  presentEditor(std::move(editor));
}

void QSRecordingController::presentEditor(std::shared_ptr<QSVideoEditor> editor) {
  editor_ = editor;
  if (context_.driver) opened_.push_back(editor);
  QPointer<QSRecordingController> self(this);
  QSVideoEditor *opened = editor.get();
  editor->onClose = [self, opened] {
    if (!self) return;
    if (self->editor_.get() == opened) self->editor_.reset();
    self->changed();
  };
  editor->onStateChange = [self] {
    if (self) self->changed();
  };
  editor->show();
  changed();
}

void QSRecordingController::requestTermination(std::function<void(std::optional<QSError>)> done) {
  if (captureInProgress()) {
    done(QSRecordingError(QStringLiteral("请先结束录屏。")));
    return;
  }
  if (!editor_) {
    done(std::nullopt);
    return;
  }
  std::weak_ptr<QSVideoEditor> weak = editor_;
  editor_->requestTermination([weak, done = std::move(done)](std::optional<QSError> error) {
    if (error)
      if (auto editor = weak.lock()) editor->show();
    done(std::move(error));
  });
}

bool QSRecordingController::prepareForTermination(QSError *error) {
  if (captureInProgress() || exporting()) {
    if (error) *error = QSRecordingError(QStringLiteral("请先结束录屏或导出。"));
    return false;
  }
  if (!editor_) return true;
  if (editor_->prepareForTermination(error)) return true;
  editor_->show();
  return false;
}

bool QSRecordingController::runSmokeInDirectory(const QString &directory, QSError *error) {
  return QSVideoEditorSmoke(directory, error);
}
