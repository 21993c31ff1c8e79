// A settings suite, a notification centre and a scripted hot-key service in a temporary
// folder, with a host context over them, for the shortcut tests.
#pragma once

#include <QTemporaryDir>

#include "native/app/QSControllerFactory.h"
#include "platform/clock.h"
#include "platform/defaults_suite.h"
#include "platform/desktop.h"
#include "platform/hot_keys.h"
#include "platform/notification_center.h"
#include "platform/platform.h"
#include "platform/presenter.h"
#include "platform/process_facts.h"

struct QSShortcutWorld {
  QTemporaryDir dir;
  qs::platform::NotificationCenter notifications;
  qs::platform::DefaultsSuite defaults{QStringLiteral("dev.quobisnap.shortcut-test"), dir.path(), &notifications};
  qs::platform::ScriptedHotKeyService hotKeys;
  qs::platform::ManualClock clock;
  qs::platform::ScriptedPresenter presenter;
  qs::platform::ProcProcessFacts process;
  qs::platform::Desktop desktop{true};
  qs::platform::BundleFacts bundle;
  qs::platform::Environment environment;
  qs::platform::Platform platform{clock, presenter, notifications, process, desktop, bundle, environment, hotKeys};
  QSHostContext context{platform, defaults, nullptr};
};
