#pragma once
// Progress of long work shown in a terminal (a download of hundreds of images, a purge): one
// line redrawn in place with the count, the bytes, the rate and the time left. Output that is
// no terminal (a log, a pipe) gets plain lines instead: one at each tenth of the work and one
// at its end, never a carriage return.

#include <QElapsedTimer>
#include <QString>
#include <cstdio>

namespace starvane {

// Whether out is a terminal.
bool IsTerminal(std::FILE *out);

// "Downloaded 120 of 300 files, 45.2 MB, 3.1 MB/s, about 0:58 left": the rate once bytes
// moved, the time left once something is done and something is left.
QString ProgressText(const QString &verb, qint64 done, qint64 total, qint64 bytes, qint64 elapsedMs);

class ProgressLine {
public:
    ProgressLine(const QString &verb, std::FILE *out, bool terminal);
    void Show(qint64 done, qint64 total, qint64 bytes);
    // Ends the line in a terminal.
    void Finish();

private:
    QString Verb;
    std::FILE *Out;
    bool Terminal;
    QElapsedTimer Clock;
    // The tenths of the work a plain line was written for; the last line's length.
    qint64 TenthsSaid = -1;
    qsizetype Drawn = 0;
};

} // namespace starvane
