/*
 * Builds the progress text from counts and elapsed time, and writes it either over the same
 * terminal line or as occasional plain lines. Drawn serves the first way and TenthsSaid the
 * second.
 */
#include "core/ui/progress_line.h"

#include "core/text.h"
#include "core/transfer_operation.h"

#ifdef Q_OS_WIN
#include <io.h>
#else
#include <unistd.h>
#endif

namespace starvane {

bool IsTerminal(std::FILE *out)
{
#ifdef Q_OS_WIN
    return _isatty(_fileno(out)) != 0;
#else
    return isatty(fileno(out)) != 0;
#endif
}

QString ProgressText(const QString &verb, qint64 done, qint64 total, qint64 bytes, qint64 elapsedMs)
{
    QString text = QStringLiteral("%1 %2 of %3 files").arg(verb).arg(done).arg(total);
    if (bytes > 0) {
        text += QStringLiteral(", ") + MegaBytes(bytes);
        // Elapsed time is a divisor here, and a first call can come within the clock's first
        // millisecond.
        if (elapsedMs > 0)
            text += QStringLiteral(", ") + MegaBytes(bytes * 1000 / elapsedMs) + QStringLiteral("/s");
    }
    if (done > 0 && done < total && elapsedMs > 0) {
        // From the files' pace, 64 bits: hundreds of thousands of files over hours.
        const qint64 leftMs = elapsedMs * (total - done) / done;
        // Rounded up to whole seconds: 10 of 30 files after 1200 ms leave 1200 * 20 / 10 = 2400
        // ms, passed on as 3.
        text += QStringLiteral(", about ") + ClockText((leftMs + 999) / 1000) + QStringLiteral(" left");
    }
    return text;
}

ProgressLine::ProgressLine(const QString &verb, std::FILE *out, bool terminal) : Verb(verb), Out(out), Terminal(terminal)
{
    Clock.start();
}

void ProgressLine::Show(qint64 done, qint64 total, qint64 bytes)
{
    const QByteArray text = ProgressText(Verb, done, total, bytes, Clock.elapsed()).toLocal8Bit();
    if (Terminal) {
        // Padded over what the line held before: a shorter text leaves no tail.
        std::fprintf(Out, "\r%-*s", int(std::max<qsizetype>(Drawn, text.size())), text.constData());
        Drawn = text.size();
        std::fflush(Out);
        return;
    }
    // With 300 files, 29 done is still tenth 0 and 30 done is tenth 1. A total of 0 counts as
    // tenth 10, the end.
    const qint64 tenths = total > 0 ? done * 10 / total : 10;
    if (tenths <= TenthsSaid)
        return;
    TenthsSaid = tenths;
    std::fprintf(Out, "%s\n", text.constData());
    std::fflush(Out);
}

void ProgressLine::Finish()
{
    if (Terminal && Drawn > 0)
        std::fputc('\n', Out);
    Drawn = 0;
}

} // namespace starvane
