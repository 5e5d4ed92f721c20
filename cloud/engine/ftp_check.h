#pragma once
// The diagnostics' check of the FTP settings: the test file up to the repository and back
// under another name, over the node's own transfer queue.

#include <QObject>
#include <QString>
#include <functional>

namespace starvane {

class TOru_FM;

inline constexpr char kTestFileName[] = "oru_test.txt";
// The test file as it comes back from the server.
inline constexpr char kReturnedFileName[] = "oru_test_returned.txt";

struct FtpCheck {
    // The session logged in.
    bool LoggedIn = false;
    // The test file went up and came back.
    bool RoundTrip = false;
    // Over TLS: the server's certificate fingerprint, and why the session was refused ("" for
    // neither).
    QString Fingerprint;
    QString TlsFailure;
};

// Starts a check; done gets the verdict once, unless context is gone by then.
using FtpChecker = std::function<void(QObject *context, std::function<void(FtpCheck)> done)>;

// Clears an earlier halt of fm, sends workDir's test file to remoteRoot and fetches it back as
// the returned file.
void CheckFtp(TOru_FM &fm, const QString &workDir, const QString &remoteRoot, QObject *context,
              std::function<void(FtpCheck)> done);

} // namespace starvane
