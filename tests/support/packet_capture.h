#pragma once
// tcpdump on the loopback interface, as a user would check what crosses the wire: every
// packet a filter selects, written to a file, whose bytes a test can search.

#include <QProcess>
#include <QString>

namespace starvane::test {

class PacketCapture {
public:
    // The capture goes to file.
    explicit PacketCapture(QString file) : File(std::move(file)) {}
    ~PacketCapture() { Stop(); }

    // Whether tcpdump is installed (scripts/deps.sh installs it).
    static bool Available();
    // Captures the packets on lo that filter (tcpdump's syntax) selects, once tcpdump says it
    // listens; false with the reason in error otherwise.
    bool Start(const QString &filter, QString &error);
    // Waits until the capture holds bytes. tcpdump writes packets in the order they crossed,
    // so a marker sent last, once captured, vouches for everything before it.
    bool WaitUntilCaptured(const QByteArray &bytes);
    // Ends the capture and returns the file's bytes: the packets with their headers.
    QByteArray Stop();

private:
    QString File;
    QProcess Tcpdump;
};

} // namespace starvane::test
