/*
 * Gives an engine's main window its tray icon, its closing rules and a layout kept between runs. A
 * close event asks first if the engine has work, then saves the layout, stops the engine and emits
 * Closed; ClosedOnce makes that sequence run a single time, whichever way the closing began.
 * RememberLayoutIn finds splitters and views by object name, so they must exist and be named
 * before it is called.
 */
#include "core/ui/engine_window.h"

#include "core/ui/form_helpers.h"

#include <QAbstractItemView>
#include <QCloseEvent>
#include <QHeaderView>
#include <QSettings>
#include <QSplitter>
#include <QSystemTrayIcon>
#include <QTableView>
#include <QTreeView>

namespace starvane {

EngineWindow::EngineWindow(const QString &program, const QColor &ground, QWidget *parent)
    : QMainWindow(parent), Program(program)
{
    setWindowIcon(ProgramIcon(ground));
    TrayIcon1 = Named(new QSystemTrayIcon(ProgramIcon(ground), this), "TrayIcon1");
    TrayIcon1->setToolTip(program);
    connect(TrayIcon1, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::DoubleClick)
            TrayIcon1DblClick();
    });
}

bool EngineWindow::FormCloseQuery()
{
    if (!EngineHasWork())
        return true;
    // Yes keeps the window open and leaves the quitting to the engine, Cancel changes nothing, and
    // any other answer closes now despite the work.
    switch (AskToCloseWhileWorking(this, Program)) {
    case Answer::Yes:
        EngineQuitWhenDone();
        return false;
    case Answer::Cancel:
        return false;
    default:
        return true;
    }
}

void EngineWindow::closeEvent(QCloseEvent *event)
{
    // Once FormClose has run, a further close event is accepted without a question.
    if (ClosedOnce || FormCloseQuery()) {
        if (!ClosedOnce)
            FormClose();
        event->accept();
    } else {
        event->ignore();
    }
}

namespace {

QString SplitterKey(const QSplitter *splitter)
{
    return QStringLiteral("splitter/") + splitter->objectName();
}

QString HeaderKey(const QAbstractItemView *view)
{
    // The prefix differs from the splitters', so a view and a splitter of the same name keep
    // separate entries.
    return QStringLiteral("columns/") + view->objectName();
}

// The columns' header of a table or a tree; none for a list.
QHeaderView *ColumnsOf(const QAbstractItemView *view)
{
    if (const auto *table = qobject_cast<const QTableView *>(view))
        return table->horizontalHeader();
    if (const auto *tree = qobject_cast<const QTreeView *>(view))
        return tree->header();
    return nullptr;
}

} // namespace

void EngineWindow::RememberLayoutIn(const QString &file)
{
    LayoutFile = file;
    const QSettings memory(file, QSettings::IniFormat);
    // Remembered tells a file with a stored geometry from a first run, when the empty values below
    // restore nothing and the built layout stays.
    Remembered = memory.contains(QStringLiteral("geometry"));
    // A geometry that does not fit this screen any more is refused by Qt, and the first size
    // stays.
    restoreGeometry(memory.value(QStringLiteral("geometry")).toByteArray());
    for (QSplitter *splitter : findChildren<QSplitter *>()) {
        if (!splitter->objectName().isEmpty())
            splitter->restoreState(memory.value(SplitterKey(splitter)).toByteArray());
    }
    // A header is itself an item view and is found here too; ColumnsOf gives null for it and it is
    // skipped.
    for (QAbstractItemView *view : findChildren<QAbstractItemView *>()) {
        QHeaderView *header = ColumnsOf(view);
        if (header && !view->objectName().isEmpty())
            header->restoreState(memory.value(HeaderKey(view)).toByteArray());
    }
}

void EngineWindow::SaveLayout() const
{
    // Without a call to RememberLayoutIn there is no file, and nothing is saved.
    if (LayoutFile.isEmpty())
        return;
    QSettings memory(LayoutFile, QSettings::IniFormat);
    memory.setValue(QStringLiteral("geometry"), saveGeometry());
    for (const QSplitter *splitter : findChildren<QSplitter *>()) {
        // Unnamed splitters would all share the key "splitter/" and overwrite each other.
        if (!splitter->objectName().isEmpty())
            memory.setValue(SplitterKey(splitter), splitter->saveState());
    }
    for (const QAbstractItemView *view : findChildren<QAbstractItemView *>()) {
        const QHeaderView *header = ColumnsOf(view);
        if (header && !view->objectName().isEmpty())
            memory.setValue(HeaderKey(view), header->saveState());
    }
}

void EngineWindow::FormClose()
{
    // Set first, so that a close arriving while the engine stops does not start this sequence
    // again.
    ClosedOnce = true;
    SaveLayout();
    EngineStop();
    TrayIcon1->hide();
    emit Closed();
}

void EngineWindow::CloseOnce()
{
    if (!ClosedOnce)
        FormClose();
}

void EngineWindow::changeEvent(QEvent *event)
{
    QMainWindow::changeEvent(event);
    HideInTray(this, TrayIcon1, event);
}

void EngineWindow::TrayIcon1DblClick()
{
    ShowFromTray(this, TrayIcon1);
}

} // namespace starvane
