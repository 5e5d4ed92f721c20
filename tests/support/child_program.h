#pragma once
// A built program run as a real child process, with what it printed so far.

#include "tests/support/test_support.h"

#include <QFileInfo>
#include <QProcess>
#include <csignal>

namespace starvane::test {

class ChildProgram {
public:
    ~ChildProgram()
    {
        if (Process.state() != QProcess::NotRunning) {
            Process.kill();
            Process.waitForFinished();
        }
    }
    // Starts program in folder (its current folder), with extra environment variables (a
    // null value takes the variable away).
    bool Start(const QString &program, const QStringList &arguments, const QString &folder,
               const QList<std::pair<QString, QString>> &environment = {})
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const auto &[name, value] : environment) {
            if (value.isNull())
                env.remove(name);
            else
                env.insert(name, value);
        }
        Process.setProcessEnvironment(env);
        Process.setWorkingDirectory(folder);
        Process.start(program, arguments);
        return Process.waitForStarted();
    }
    QString Output()
    {
        Stdout += QString::fromUtf8(Process.readAllStandardOutput());
        return Stdout;
    }
    QString Errors()
    {
        Stderr += QString::fromUtf8(Process.readAllStandardError());
        return Stderr;
    }
    // Only to a running child: a pid of 0 would signal the test's own process group.
    void Signal(int signal) const
    {
        if (const qint64 pid = Process.processId(); pid > 0 && Process.state() != QProcess::NotRunning)
            ::kill(static_cast<pid_t>(pid), signal);
    }
    bool Running() const { return Process.state() != QProcess::NotRunning; }
    bool WaitForExit(int deadlineMs)
    {
        return WaitFor([this] { return Process.state() == QProcess::NotRunning; }, deadlineMs);
    }
    // SIGTERM, then the wait for the quit it asks for.
    bool StopAndWait(int deadlineMs = 30000)
    {
        Signal(SIGTERM);
        return WaitForExit(deadlineMs);
    }

    QProcess Process;

    // The processes, of any parent, running the program at path.
    static int RunningCopies(const QString &path)
    {
        int count = 0;
        const QString target = QFileInfo(path).canonicalFilePath();
        for (const QString &pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            if (QFileInfo(QStringLiteral("/proc/") + pid + QStringLiteral("/exe")).symLinkTarget() == target)
                ++count;
        }
        return count;
    }

private:
    QString Stdout;
    QString Stderr;
};

} // namespace starvane::test
