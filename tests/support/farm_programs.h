#pragma once
// The farm's programs as the end-to-end tests run them: each from a folder of its own that
// holds a copy of the built program and its settings file, against the test server.

#include "core/settings.h"

#include <QString>
#include <QStringList>

namespace starvane::test {

// Copies the built programs ("starvane-cloud", "starvane-watcher", "lwsn.exe") into folder,
// which is made if needed.
bool InstallPrograms(const QString &folder, const QStringList &programs);

// A node named name against the test server on port: it renders offsite work with the
// renderer and configuration folder given, checks the queue every checkInterval seconds, and
// starts the renderer at once.
TOru_Settings NodeSettings(const QString &name, const QString &port, const QString &renderer, const QString &configFolder,
                           int checkInterval);

// A watcher managing the test server on port, taking in watchFolder every watchInterval
// seconds.
TOru_Settings ManagerSettings(const QString &port, const QString &watchFolder, int watchInterval);

} // namespace starvane::test
