#pragma once
// What the transfer queue shows its owner's faces: its read-out, why it halted, and the
// lines of its log. Faces get these through their engine's signals and never see the queue
// itself.

#include "core/farm_event.h"

#include <QString>

namespace starvane {

// Why the queue halted; each has its own status line.
enum class FmHalt { None, Error, Failure, Disconnected };

// The queue's read-out for a window or a console.
struct TransferView {
    QString Status;
    QString Detail;
    int Progress = 0;
    FmHalt Halt = FmHalt::None;
    // Bytes are moving: the read-out changes every second.
    bool InFlight() const { return Progress > 0 && Progress < 100; }
    bool operator==(const TransferView &) const = default;
};

// A line of the transfer log. Routine lines (the server's replies, the queue files and the
// stamp that every check moves, local deletions, retries) are what a service's log leaves
// out unless asked to be verbose.
struct TransferLogLine {
    QString Text;
    bool Routine = false;
    // An error line's text begins "ERROR: ", as the transfer log has always written it.
    Severity Level = Severity::Note;
    bool operator==(const TransferLogLine &) const = default;
};

} // namespace starvane
