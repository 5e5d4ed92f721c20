#pragma once
// The watcher's command-line verbs, for scripts and a studio's technical director: the queue
// dialogs' records, the queue grid, the gap check, the download and the purge, with the same
// logic as the dialogs and never a window. Each reads the settings file of the current
// folder, says what it does on standard output, and exits 0 on success.

#include <QStringList>

namespace starvane {

struct QueueView;

// Exit statuses of a verb.
enum class CommandStatus : int { Done = 0, Failed = 1, BadInput = 2 };

// Whether the arguments ask for a verb rather than the window or the headless watcher: any
// argument but "--headless" and "--verbose" is a verb, or a mistake the verbs name without a
// display.
bool IsCommand(const QStringList &arguments);
// Runs the verb of arguments (without the program name).
CommandStatus RunCommand(const QStringList &arguments);

// The grid of an update pass, one row a line, as the headless watcher prints it.
void PrintGrid(const QueueView &view);

} // namespace starvane
