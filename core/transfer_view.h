#pragma once
// What the transfer queue shows its owner's faces: its read-out, and why it halted. Faces
// get these through their engine's signals and never see the queue itself.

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

} // namespace starvane
