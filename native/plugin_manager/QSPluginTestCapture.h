// Captures for the test driver's plug-in runs: an image session shown in a plain window that is
// registered for plug-in calls, standing in for an editor until the image editor takes over.
#pragma once

class QSNativeHost;
class QSTestDriver;

// The "runTool" and "closeCapture" steps and the "captures" and "toolRuns" dump keys.
void QSRegisterPluginCaptureDriver(QSTestDriver &driver, QSNativeHost &host);
