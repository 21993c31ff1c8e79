// The recording editor self-test ("--recording-smoke"): a synthetic recording and its legacy edit
// opened in a real, never shown editor window, operated through its controls, exported twice
// and checked down to a pixel, reopened, and closed.
#pragma once

#include <QString>

#include "native/app/controllers/QSHostTypes.h"

class QSVideoEditor;

enum class QSPressResult { Pressed, Missing, Disabled };
// A click at the centre of the control's accessibility rectangle, through the canvas's event
// callback, after the editor renders.
QSPressResult QSPressControl(QSVideoEditor &editor, const QString &identifier);

// Writes the test pattern (320 × 240, 120 frames at 30 a second, H.264, no audio).
bool QSMakeSyntheticVideo(const QString &path, QSError *error);

bool QSVideoEditorSmoke(const QString &directory, QSError *error);
