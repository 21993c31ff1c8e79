// The test driver's steps and dump key for video editors: openDraft, editorPress, editorEvent,
// editorClose, editorIdle, grab and "videoEditors".
#pragma once

class QSTestDriver;
class QSRecordingController;

void QSRegisterVideoEditorSteps(QSTestDriver &driver, QSRecordingController &controller);
