// The test driver's plug-in steps and dump keys (test identities only).
#pragma once

class QSTestDriver;
class QSToolRegistryStoring;
class QSUserPluginManager;

void QSAttachPluginDriver(QSTestDriver &driver, QSUserPluginManager &manager, QSToolRegistryStoring &registry);
