#include "core/queue_lock.h"

#include "core/listing_entry.h"
#include "core/naming.h"
#include "core/text.h"

#include <QEventLoop>
#include <QFile>

#include <QRandomGenerator>

namespace starvane {

namespace {

// The holders a lock's tokens name, for messages.
QString HoldersText(const QStringList &tokens)
{
    QStringList holders;
    for (const QString &token : tokens)
        holders << LockHolder(token);
    return holders.isEmpty() ? QStringLiteral("a client that has not finished taking it") : holders.join(QStringLiteral(", "));
}

} // namespace

namespace {

constexpr char kTokenPrefix[] = "oru_lock_";

} // namespace

QString NewLockToken(const QString &holder)
{
    QString name;
    for (const QChar c : holder) {
        if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'-' || c == u'_')
            name += c;
    }
    if (name.isEmpty())
        name = QStringLiteral("client");
    // The random part keeps two clients with the same holder name apart; padding with zeros gives
    // it a fixed 16 digits.
    const quint64 nonce = QRandomGenerator::system()->generate64();
    return QString::fromLatin1(kTokenPrefix) + name + u'.' + QStringLiteral("%1").arg(nonce, 16, 16, QChar(u'0'));
}

QString LockHolder(const QString &token)
{
    QString holder = token;
    if (holder.startsWith(QLatin1StringView(kTokenPrefix)))
        holder.remove(0, qsizetype(sizeof(kTokenPrefix) - 1));
    const qsizetype dot = holder.lastIndexOf(u'.');
    return dot > 0 ? holder.left(dot) : holder;
}

LockFolder ReadLockFolder(const QList<ListingEntry> &listing)
{
    LockFolder folder;
    for (const ListingEntry &entry : listing) {
        const bool token = !entry.IsFolder && entry.Name.startsWith(QLatin1StringView(kTokenPrefix))
                           && !entry.Name.contains(u' ');
        (token ? folder.Tokens : folder.Others) << entry.Name;
    }
    folder.Tokens.sort();
    folder.Others.sort();
    return folder;
}

QString StaleLockFolderName(const QString &lockFolder, const QDateTime &when)
{
    return lockFolder + QStringLiteral(".stale-") + when.toString(QStringLiteral("yyyyMMdd-HHmmss"));
}

qint64 LockObserver::See(const LockFolder &folder, qint64 nowMs)
{
    // Seen at 1000 and unchanged at 5000 returns 4000; a different folder at 6000 returns 0.
    if (!Valid || folder != Seen) {
        Seen = folder;
        Since = nowMs;
        Valid = true;
    }
    return nowMs - Since;
}

QueueLockOperation::QueueLockOperation(FtpClient &client, const QueueLockTiming &timing, OperationOwner owner)
    : TransferOperation(client, std::move(owner)), Timing(timing)
{
    LockClock.start();
    LockRetry.setSingleShot(true);
    connect(&LockRetry, &QTimer::timeout, this, [this] {
        if (LockAt == LockStep::Pause)
            TryLock();
    });
}

void QueueLockOperation::Start(const TransferCommand &command, int attempt)
{
    Q_UNUSED(attempt);
    if (command.Verb == TransferVerb::Unlock) {
        Release(command.Remote);
        return;
    }
    // Taken already (a second pass asked before the first released): nothing to wait for.
    if (HoldsFolder(command.Remote)) {
        ToOwner.Finish({});
        return;
    }
    ToOwner.Show(QStringLiteral("Locking the queue"), command.Remote, 100);
    Take(command.Local, command.Remote);
}

void QueueLockOperation::Take(const QString &local, const QString &folder)
{
    // A take soon after a give-up keeps its place; anything else asks anew.
    constexpr qint64 kKeepPlaceMs = 2 * LockBackOff::kCeilingMs;
    if (!SinceGiveUp.isValid() || SinceGiveUp.elapsed() > kKeepPlaceMs)
        Asking.start();
    SinceGiveUp.invalidate();
    Local = local;
    Folder = folder;
    LockRefusal = {};
    TokenRefusals = 0;
    LockWait.start();
    TryLock();
}

void QueueLockOperation::Release(const QString &folder)
{
    Folder = folder;
    if (!HoldsFolder(folder)) {
        ToOwner.Finish({});
        return;
    }
    LockAt = LockStep::Release;
    LockOpsPending = 2;
    Client.DeleteFile(LockPath(HeldLockToken));
    Client.RemoveDir(Folder);
}

void QueueLockOperation::OnSucceeded(FtpClient::OpKind kind)
{
    OnLockStep(true, kind);
}

void QueueLockOperation::OnRefused(const FtpReply &reply, FtpClient::OpKind kind)
{
    Q_UNUSED(kind);
    LockRefusal = reply;
    OnLockStep(false, std::nullopt);
}

void QueueLockOperation::OnData()
{
    LockListing += Client.ReadText();
}

void QueueLockOperation::Abandon()
{
    LockRetry.stop();
    if (!LockToken.isEmpty())
        QFile::remove(LocalToken());
    if (HeldLockToken.isEmpty() && TokenMayBeOnServer())
        TakeHeldLock();
}


bool QueueLockOperation::Holds(qint64 replyMs) const
{
    return !HeldLockToken.isEmpty() && LockHeldFor.isValid() && LockHeldFor.elapsed() < Timing.HoldLimitMs(replyMs);
}

void QueueLockOperation::TakeHeldLock()
{
    HeldLockToken = std::exchange(LockToken, QString());
    HeldLockFolder = Folder;
    HeldLockLocal = Local;
    LockHeldFor.start();
}

QString QueueLockOperation::LocalToken() const
{
    return LockToken.isEmpty() ? QString() : JoinLocal(Local, LockToken);
}

void QueueLockOperation::TryLock()
{
    LockAt = LockStep::Make;
    LockToken = NewLockToken(Holder);
    Client.MakeNewDir(Folder);
}

// Each step of taking or releasing the lock goes on from the reply to its one command; a
// reply to another command of the session is not the step's. A refusal is no error: it tells
// the lock's state.
void QueueLockOperation::OnLockStep(bool ok, std::optional<FtpClient::OpKind> kind)
{
    using Op = FtpClient::OpKind;
    const auto is = [&kind](Op expected) { return !kind || *kind == expected; };
    switch (LockAt) {
    case LockStep::Make:
        if (is(Op::MkdNew))
            OnLockMade(ok);
        return;
    case LockStep::Look:
        if (is(Op::ListFolder))
            OnLockLooked(ok);
        return;
    case LockStep::Store:
        if (is(Op::Stor))
            OnTokenStored(ok);
        return;
    case LockStep::Verify:
        if (is(Op::ListFolder))
            OnLockVerified(ok);
        return;
    case LockStep::BackOff:
        if ((is(Op::Dele) || is(Op::Rmd)) && --LockOpsPending <= 0) {
            if (TokenRefusals >= kLockMissingLimit)
                GiveUpAfterRefusals();
            else
                PauseLock();
        }
        return;
    case LockStep::Break:
    case LockStep::Release:
        if ((is(Op::Dele) || is(Op::Rmd)) && --LockOpsPending <= 0)
            OnLockEmptied();
        return;
    case LockStep::MoveAside:
        // Done by its RNTO; a refusal (another waiter moved it first) just tries again.
        if (!ok)
            PauseLock();
        else if (kind == Op::RenameTo)
            TryLock();
        return;
    case LockStep::Pause:
        return;
    }
}

void QueueLockOperation::OnLockMade(bool ok)
{
    if (!ok) {
        // Servers refuse MKD of a folder that is there and MKD they do not permit alike:
        // listing it tells them apart. Never CWD into it: Pure-FTPd drops a session (421)
        // whose folder another client removed, which is what a release or a break does.
        LockAt = LockStep::Look;
        LockListing.clear();
        Client.ListFolder(Folder);
        return;
    }
    LockMissing = 0;
    if (!WriteLines(LocalToken(), {Holder + QStringLiteral(" ") + NowText()})) {
        ToOwner.Log(QStringLiteral("Oru: Could not write the lock token ") + LocalToken(), false);
        Client.RemoveDir(Folder);
        LockAt = LockStep::BackOff;
        LockOpsPending = 1;
        return;
    }
    // By its full path: a session left inside the lock folder would sit in a folder that
    // is removed on release.
    LockAt = LockStep::Store;
    Client.Put(LocalToken(), LockPath(LockToken));
}

void QueueLockOperation::OnLockLooked(bool ok)
{
    if (ok) {
        LockMissing = 0;
        JudgeLockListing();
        return;
    }
    // Not there: released meanwhile, or the server will not let us make it.
    if (++LockMissing >= kLockMissingLimit) {
        ToOwner.Fail({FmHalt::Failure, QStringLiteral("Can not create the queue lock ") + Folder + QStringLiteral(": ") + LockRefusal.Text()});
        return;
    }
    TryLock();
}

void QueueLockOperation::OnTokenStored(bool ok)
{
    QFile::remove(LocalToken());
    LockListing.clear();
    if (ok) {
        TokenRefusals = 0;
        LockAt = LockStep::Verify;
        Client.ListFolder(Folder);
        return;
    }
    ++TokenRefusals;
    // The folder this client made goes at once (with any part of the token a full disk let
    // through): left empty, every client would wait until it is broken as stale.
    ToOwner.Fault(QStringLiteral("ERROR: The server refused the queue lock token: ") + LockRefusal.Text() + QStringLiteral("; the lock folder is removed"));
    LockAt = LockStep::BackOff;
    LockOpsPending = 2;
    Client.DeleteFile(LockPath(LockToken));
    Client.RemoveDir(Folder);
}

void QueueLockOperation::OnLockVerified(bool ok)
{
    if (ok && ReadLockFolder(ReadListing(LockListing)) == LockFolder{{LockToken}, {}}) {
        TakeHeldLock();
        LockSeen.Forget();
        ToOwner.Finish({});
        return;
    }
    // Another token beside ours: the folder was broken and made again while ours was on its
    // way. Neither may hold it; ours goes.
    LockAt = LockStep::BackOff;
    LockOpsPending = 1;
    Client.DeleteFile(LockPath(LockToken));
}

// The tokens and the folder of a break or a release are gone.
void QueueLockOperation::OnLockEmptied()
{
    if (LockAt == LockStep::Break) {
        TryLock();
        return;
    }
    HeldLockToken.clear();
    ToOwner.Finish({});
}

void QueueLockOperation::JudgeLockListing()
{
    LockSeenFolder = ReadLockFolder(ReadListing(LockListing));
    const qint64 unchanged = LockSeen.See(LockSeenFolder, LockClock.elapsed());
    if (unchanged >= Timing.StaleMs) {
        if (LockSeenFolder.Others.isEmpty())
            BreakLock(LockSeenFolder.Tokens);
        else
            MoveLockAside(LockSeenFolder.Others);
        return;
    }
    PauseLock();
}

void QueueLockOperation::PauseLock()
{
    if (LockWait.elapsed() >= Timing.WaitLimitMs(Client.ReplyTimeMs())) {
        GiveUpLock();
        return;
    }
    LockAt = LockStep::Pause;
    LockRetry.start(RetryPauseMs());
}

int QueueLockOperation::RetryPauseMs() const
{
    // From the whole range for a client that just asked down to the least pause for one that
    // has waited a whole wait limit or more.
    const qint64 limit = std::max<qint64>(1, Timing.WaitLimitMs(Client.ReplyTimeMs()));
    const double waited = std::min(1.0, static_cast<double>(Asking.isValid() ? Asking.elapsed() : 0) / static_cast<double>(limit));
    const int most = Timing.RetryMinMs + static_cast<int>((Timing.RetryMaxMs - Timing.RetryMinMs) * (1.0 - waited));
    return QRandomGenerator::global()->bounded(Timing.RetryMinMs, std::max(Timing.RetryMinMs, most) + 1);
}

int LockBackOff::Next(qint64 checkMs)
{
    const qint64 ceiling = std::clamp<qint64>(checkMs / 4, 1, kCeilingMs);
    const qint64 pause = std::min<qint64>(ceiling, qint64(kFloorMs) << std::min(GiveUps, 8));
    ++GiveUps;
    // Between half and all of the pause.
    return static_cast<int>(pause / 2 + QRandomGenerator::global()->bounded(pause / 2 + 1));
}

void QueueLockOperation::GiveUpLock()
{
    ToOwner.Log(QStringLiteral("Oru: The queue is locked by %1; gave up after %2 seconds")
                    .arg(HoldersText(LockSeenFolder.Tokens)).arg(LockWait.elapsed() / 1000),
                false);
    LockToken.clear();
    SinceGiveUp.start();
    // Only the lock goes: what follows it runs, and its owner, seeing no lock held, writes
    // nothing. The last refusal on the way goes with it.
    ToOwner.Finish({TransferOutcome::LockRefused, {}, {}, LockRefusal});
}

void QueueLockOperation::GiveUpAfterRefusals()
{
    ToOwner.Log(QStringLiteral("Oru: The server refused the queue lock token %1 times in a row; gave up for now").arg(TokenRefusals),
                false);
    LockToken.clear();
    SinceGiveUp.start();
    ToOwner.Finish({TransferOutcome::LockRefused, {}, {}, LockRefusal});
}

void QueueLockOperation::BreakLock(const QStringList &tokens)
{
    ToOwner.Log(QStringLiteral("Oru: Breaking the queue lock of %1, unchanged for %2 seconds")
            .arg(HoldersText(tokens)).arg(Timing.StaleMs / 1000), false);
    LockSeen.Forget();
    LockAt = LockStep::Break;
    // Exactly the tokens seen go, then the folder, which only goes when empty: a lock taken
    // meanwhile keeps its token, and its folder.
    LockOpsPending = int(tokens.size()) + 1;
    for (const QString &token : tokens)
        Client.DeleteFile(LockPath(token));
    Client.RemoveDir(Folder);
}

void QueueLockOperation::MoveLockAside(const QStringList &others)
{
    const QString aside = StaleLockFolderName(Folder, QDateTime::currentDateTime());
    ToOwner.Fault(QStringLiteral("ERROR: The queue lock folder held what is not the farm's (%1), unchanged for %2 seconds: moved aside to %3")
                      .arg(others.join(QStringLiteral(", "))).arg(Timing.StaleMs / 1000).arg(NameOfRemote(aside)));
    LockSeen.Forget();
    LockAt = LockStep::MoveAside;
    Client.Rename(Folder, aside);
}

bool QueueLockOperation::TokenMayBeOnServer() const
{
    return !LockToken.isEmpty() && (LockAt == LockStep::Store || LockAt == LockStep::Verify || LockAt == LockStep::BackOff);
}

std::optional<FarmEvent> QueueLockOperation::ReleaseBeforeExit(const Session &session, int deadlineMs)
{
    QStringList paths;
    QString folder = HeldLockFolder;
    if (!HeldLockToken.isEmpty())
        paths << HeldLockFolder + u'/' + HeldLockToken;
    // A token on its way may have reached the server: it would hold the lock as well.
    if (TokenMayBeOnServer()) {
        paths << LockPath(LockToken);
        folder = Folder;
    }
    if (paths.isEmpty())
        return std::nullopt;
    Client.Abort();
    FtpClient release;
    QEventLoop loop;
    // Done when the folder's RMD is answered (it goes last), or when the log-in fails.
    qsizetype deleted = 0;
    connect(&release, &FtpClient::CommandSucceeded, &loop, [&](FtpClient::OpKind kind) {
        deleted += kind == FtpClient::OpKind::Dele ? 1 : 0;
        if (kind == FtpClient::OpKind::Rmd)
            loop.quit();
    });
    connect(&release, &FtpClient::CommandFailed, &loop, [&](const FtpReply &, FtpClient::OpKind kind) {
        if (kind == FtpClient::OpKind::Rmd || kind == FtpClient::OpKind::Login)
            loop.quit();
    });
    connect(&release, &FtpClient::Error, &loop, &QEventLoop::quit);
    QTimer::singleShot(deadlineMs, &loop, &QEventLoop::quit);
    release.SetTls(session.Tls);
    release.ConnectToHost(session.Host, session.Port);
    release.Login(session.User, session.Password);
    for (const QString &path : std::as_const(paths))
        release.DeleteFile(path);
    release.RemoveDir(folder);
    loop.exec();
    HeldLockToken.clear();
    LockToken.clear();
    if (deleted == paths.size())
        return FarmEvent::Note(QStringLiteral("Oru: Released the queue lock before quitting"));
    return FarmEvent::Error(QStringLiteral("Could not release the queue lock before quitting; other clients break it after %1 seconds")
                                .arg(Timing.StaleMs / 1000));
}

} // namespace starvane
