#pragma once
// The folder a program keeps its settings file, queue copies, ledgers and working folder in.
// A program copied into a folder of its own keeps them beside itself; an installed one, whose
// own folder is /usr/bin, is told where by STARVANE_FOLDER (its service sets it).

#include <QString>

namespace starvane {

inline constexpr char kFolderVariable[] = "STARVANE_FOLDER";

struct ProgramFolderChoice {
    QString Path;
    // Why the folder named cannot be used; "" when it can.
    QString Problem;
};

// The folder STARVANE_FOLDER names, which must exist, or else the program's own.
ProgramFolderChoice ProgramFolder();

} // namespace starvane
