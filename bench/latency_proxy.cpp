// A link of the farm benchmark: listens on loopback, hands every FTP control connection on to
// the server, and holds each of the server's replies back by a set time, as a link across the
// internet does. Data connections go to the server directly (a client takes only the port of
// a passive reply), so transfers run at loopback speed and every exchange costs the delay.
//
//   latency_proxy SERVER_PORT DELAY_MS
//
// Prints the port it listens on, then runs until it is ended.

#include "tests/support/control_proxy.h"

#include <QCoreApplication>
#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    bool portOk = false;
    bool delayOk = false;
    const int serverPort = arguments.value(1).toInt(&portOk);
    const int delayMs = arguments.value(2).toInt(&delayOk);
    constexpr int kLastPort = 65535;
    constexpr int kMostDelayMs = 60000;
    if (arguments.size() != 3 || !portOk || !delayOk || serverPort < 1 || serverPort > kLastPort || delayMs < 0 || delayMs > kMostDelayMs) {
        std::fprintf(stderr, "usage: latency_proxy SERVER_PORT DELAY_MS (a port from 1 to 65535, a delay from 0 to 60000 ms)\n");
        return 2;
    }
    starvane::test::ControlProxy proxy(static_cast<quint16>(serverPort));
    proxy.SetReplyDelay(delayMs);
    proxy.KeepNoTraffic();
    if (!proxy.Start()) {
        std::fprintf(stderr, "latency_proxy: cannot listen on loopback\n");
        return 1;
    }
    std::printf("%u\n", static_cast<unsigned>(proxy.Port()));
    std::fflush(stdout);
    return app.exec();
}
