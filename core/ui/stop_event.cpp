#include "core/ui/stop_event.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QObject>
#include <QWinEventNotifier>
#include <windows.h>

namespace starvane {

namespace {

// A service or a task run as SYSTEM lives in session 0, the person who stops it in a session
// of their own: only the Global namespace spans both. Creating a Global object needs a
// privilege an ordinary user lacks, whose program falls back to its own session.
constexpr const wchar_t *kNamespaces[] = {L"Global\\", L"Local\\"};

// Object names cannot hold a backslash: the folder goes in as a digest of its path, in the
// letter case Windows ignores.
std::wstring EventName(const wchar_t *space)
{
    const QFileInfo program(QCoreApplication::applicationFilePath());
    const QByteArray path = QDir::toNativeSeparators(program.absolutePath()).toLower().toUtf8();
    const QByteArray digest = QCryptographicHash::hash(path, QCryptographicHash::Sha256).toHex().left(32);
    return std::wstring(space) + program.completeBaseName().toLower().toStdWString() + L"-stop-"
           + QString::fromLatin1(digest).toStdWString();
}

} // namespace

StopRequest RequestStop()
{
    for (const wchar_t *space : kNamespaces) {
        HANDLE event = OpenEventW(EVENT_MODIFY_STATE, FALSE, EventName(space).c_str());
        if (event == nullptr)
            continue;
        const bool set = SetEvent(event);
        CloseHandle(event);
        if (set)
            return StopRequest::Sent;
    }
    return StopRequest::NoneRunning;
}

bool WatchStopRequests(QObject *owner, std::function<void()> arrived, QString &problem)
{
    HANDLE event = nullptr;
    // Auto-reset: each request wakes the program once, so a second one is a second request.
    for (const wchar_t *space : kNamespaces) {
        event = CreateEventW(nullptr, FALSE, FALSE, EventName(space).c_str());
        if (event != nullptr)
            break;
    }
    if (event == nullptr) {
        problem = QStringLiteral("cannot make the stop event (Windows error %1)").arg(GetLastError());
        return false;
    }
    auto *notifier = new QWinEventNotifier(event, owner);
    QObject::connect(notifier, &QWinEventNotifier::activated, owner, [arrived = std::move(arrived)] { arrived(); });
    QObject::connect(notifier, &QObject::destroyed, [event] { CloseHandle(event); });
    return true;
}

} // namespace starvane
