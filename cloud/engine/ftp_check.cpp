#include "cloud/engine/ftp_check.h"

#include "core/text.h"
#include "core/transfer_queue.h"

#include <QFile>
#include <QFileInfo>

namespace starvane {

void CheckFtp(TOru_FM &fm, const QString &workDir, const QString &remoteRoot, QObject *context,
              std::function<void(FtpCheck)> done)
{
    const QString local = JoinLocal(workDir, QString::fromLatin1(kTestFileName));
    const QString returned = JoinLocal(workDir, QString::fromLatin1(kReturnedFileName));
    const QString remote = remoteRoot + u'/' + QString::fromLatin1(kTestFileName);
    // The file comes back under its own name, so the verdict rests on this round trip and
    // not on a file an earlier check left.
    QFile::remove(returned);
    fm.ClearError();
    fm.AddCommand(TransferCommand::Put(local, remote));
    // A refused upload halts the queue, which drops the download: one result says it all.
    fm.Ask(TransferCommand::Get(returned, remote), context, [&fm, returned, done = std::move(done)](const TransferResult &result) {
        done({fm.LoggedIn(), result.Ok() && QFileInfo::exists(returned), fm.Client()->PeerFingerprint(), fm.Client()->TlsFailure()});
    });
}

} // namespace starvane
