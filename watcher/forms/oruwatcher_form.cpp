#include "watcher/forms/oruwatcher_form.h"

#include "core/text.h"
#include "core/ui/form_helpers.h"
#include "core/ui/message_seam.h"
#include "watcher/forms/watcher_add_form.h"
#include "watcher/forms/watcher_gapcheck_form.h"
#include "watcher/forms/watcher_scenepurge_form.h"
#include "watcher/forms/watcher_hold_form.h"
#include "watcher/forms/watcher_remove_form.h"
#include "watcher/forms/watcher_settings_form.h"
#include "watcher/forms/watcher_top_form.h"

#include <QAction>
#include <QHeaderView>
#include <QLabel>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QRadioButton>
#include <QShortcut>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace starvane {

namespace {

const QStringList kColumns = {QStringLiteral("Scene"), QStringLiteral("Content"), QStringLiteral("Frames"),
                              QStringLiteral("Render Time Remaining"), QStringLiteral("Groups")};
const QStringList kNodeColumns = {QStringLiteral("Name"), QStringLiteral("State"), QStringLiteral("Scene"), QStringLiteral("Frames"),
                                  QStringLiteral("Last Seen"), QStringLiteral("Keeps Off")};
constexpr int kLastCheckPixels = 19;

QTableWidget *MakeGrid(QWidget *parent, const char *name, const QStringList &columns, int columnWidth)
{
    auto *grid = Named(new QTableWidget(0, columns.size(), parent), name);
    grid->setHorizontalHeaderLabels(columns);
    grid->horizontalHeader()->setDefaultSectionSize(columnWidth);
    grid->verticalHeader()->hide();
    grid->setWordWrap(false);
    return grid;
}

void FillRow(QTableWidget *grid, const QStringList &cells, const std::optional<QColor> &colour = std::nullopt)
{
    const int r = grid->rowCount();
    grid->setRowCount(r + 1);
    for (int c = 0; c < cells.size(); ++c) {
        auto *item = new QTableWidgetItem(ShownText(cells[c]));
        if (colour)
            item->setForeground(*colour);
        grid->setItem(r, c, item);
    }
}

} // namespace

TOruWatch::TOruWatch(const QString &programFolder, QWidget *parent)
    : EngineWindow(QStringLiteral("Starvane: Watcher"), kIconGround, parent), Watcher(new QueueWatcher(programFolder, this))
{
    setObjectName(QStringLiteral("OruWatch"));
    BuildWindow();
    BuildMenus();
    Subscribe();
    Label_Version->setText(TOru_Settings::VersionCaption());
    ManageServer->setChecked(Watcher->Managing());
    // A key that cannot be read is never guessed: the watcher does not start on it.
    if (const QStringList problems = LinesOf(Watcher->CurrentSettings().Unreadable); !problems.isEmpty()) {
        for (const QString &line : problems)
            Memo_FTPmsg->appendPlainText(QStringLiteral("ERROR: ") + line);
        Prompt().Ask(this, MessageKind::Error, QStringLiteral("We have a problem."),
                     problems.join(u'\n') + QStringLiteral("\nFix it in ") + QString::fromLatin1(kSettingsFileName)
                         + QStringLiteral(" or with the node's settings dialog, then start the watcher again."),
                     MessageButtons::Ok);
        return;
    }
    Watcher->Start();
}

TOruWatch::~TOruWatch()
{
    CloseOnce();
}

void TOruWatch::BuildWindow()
{
    setWindowTitle(QStringLiteral("Starvane: Watcher"));
    setFixedSize(kWidth, kHeight);
    auto *central = new QWidget(this);
    auto *layout = new QVBoxLayout(central);
    Label_LastCheck = Named(new QLabel(QStringLiteral("Ready"), central), "Label_LastCheck");
    Label_LastCheck->setAlignment(Qt::AlignCenter);
    QFont big = Label_LastCheck->font();
    big.setPixelSize(kLastCheckPixels);
    Label_LastCheck->setFont(big);
    Panel1 = Named(new QFrame(central), "Panel1");
    Panel1->setFixedHeight(kGridHeight);
    auto *panelLayout = new QVBoxLayout(Panel1);
    panelLayout->setContentsMargins(0, 0, 0, 0);
    Grid_Scene = MakeGrid(Panel1, "Grid_Scene", kColumns, kColumnWidth);
    Grid_Nodes = MakeGrid(Panel1, "Grid_Nodes", kNodeColumns, kColumnWidth);
    Grid_Nodes->setFixedHeight(kNodesGridHeight);
    panelLayout->addWidget(Grid_Scene);
    panelLayout->addWidget(Grid_Nodes);
    ftpLabel1 = Named(new QLabel(QStringLiteral("..."), central), "ftpLabel1");
    ftpProgressBar = Named(new QProgressBar(central), "ftpProgressBar");
    ftpProgressBar->setRange(0, 100);
    ftpProgressBar->setValue(0);
    ftpLabel2 = Named(new QLabel(QStringLiteral("..."), central), "ftpLabel2");
    Memo_FTPmsg = Named(new QPlainTextEdit(central), "Memo_FTPmsg");
    Memo_FTPmsg->setReadOnly(true);
    Memo_FTPmsg->setFixedHeight(kMemoHeight);
    Memo_FTPmsg->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo_FTPmsg->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo_FTPmsg->setLineWrapMode(QPlainTextEdit::NoWrap);
    Label_Version = Named(new QLabel(central), "Label_Version");
    for (QWidget *widget : std::initializer_list<QWidget *>{Label_LastCheck, Panel1, ftpLabel1, ftpProgressBar, ftpLabel2,
                                                             Memo_FTPmsg, Label_Version})
        layout->addWidget(widget);
    setCentralWidget(central);

}

void TOruWatch::BuildMenus()
{
    QMenu *queue = menuBar()->addMenu(QStringLiteral("Render &Queue"));
    queue->setObjectName(QStringLiteral("Queue"));
    SceneTop = Named(queue->addAction(QStringLiteral("Send Scene to &Top")), "SceneTop");
    SceneAdd = Named(queue->addAction(QStringLiteral("&Add Scene to Queue")), "SceneAdd");
    SceneRemove = Named(queue->addAction(QStringLiteral("&Remove Scene from Queue")), "SceneRemove");
    // Beyond the classic menu: a scene kept out of the queue with its place, and put back.
    SceneHold = Named(queue->addAction(QStringLiteral("&Hold Scene")), "SceneHold");
    SceneRelease = Named(queue->addAction(QStringLiteral("R&elease Held Scene")), "SceneRelease");
    QMenu *server = menuBar()->addMenu(QStringLiteral("&Server"));
    server->setObjectName(QStringLiteral("Server"));
    ScenePurge = Named(server->addAction(QStringLiteral("&Purge a Scene")), "ScenePurge");
    OutputDownload = Named(server->addAction(QStringLiteral("&Download Output")), "OutputDownload");
    SceneGapCheck = Named(server->addAction(QStringLiteral("Check for Frame &Gaps")), "SceneGapCheck");
    ForceCheck = Named(server->addAction(QStringLiteral("&Force Check")), "ForceCheck");
    InitializeServer = Named(server->addAction(QStringLiteral("&Initialize Server")), "InitializeServer");
    ManageServer = Named(server->addAction(QStringLiteral("&Manage The Server")), "ManageServer");
    ManageServer->setCheckable(true);
    server->addSeparator();
    Action_Settings = Named(server->addAction(QStringLiteral("&Settings\u2026")), "Action_Settings");
    const std::pair<QAction *, void (TOruWatch::*)()> handlers[] = {
        {SceneTop, &TOruWatch::SceneTopClick},           {SceneAdd, &TOruWatch::SceneAddClick},
        {SceneRemove, &TOruWatch::SceneRemoveClick},     {ScenePurge, &TOruWatch::ScenePurgeClick},
        {SceneHold, &TOruWatch::SceneHoldClick},         {SceneRelease, &TOruWatch::SceneReleaseClick},
        {OutputDownload, &TOruWatch::OutputDownloadClick}, {SceneGapCheck, &TOruWatch::SceneGapCheckClick},
        {InitializeServer, &TOruWatch::InitializeServerClick}, {ManageServer, &TOruWatch::ManageServerClick},
        {Action_Settings, &TOruWatch::SettingsClick}};
    for (const auto &[action, handler] : handlers)
        connect(action, &QAction::triggered, this, handler);
    connect(ForceCheck, &QAction::triggered, Watcher, &QueueWatcher::Poll);
    // The form sees these keys before any control does; only Ctrl is tested, so Ctrl with
    // Shift or Alt acts the same.
    for (const auto &[keys, key] : {std::pair{"Ctrl+Q", Qt::Key_Q}, std::pair{"Ctrl+F", Qt::Key_F},
                                    std::pair{"Ctrl+Shift+Q", Qt::Key_Q}, std::pair{"Ctrl+Shift+F", Qt::Key_F},
                                    std::pair{"Ctrl+Alt+Q", Qt::Key_Q}, std::pair{"Ctrl+Alt+F", Qt::Key_F}}) {
        auto *shortcut = new QShortcut(QKeySequence(QString::fromLatin1(keys)), this);
        connect(shortcut, &QShortcut::activated, this, [this, key = key] { FormKeyDown(key, Qt::ControlModifier); });
    }
}

void TOruWatch::Subscribe()
{
    ForEachMemoLine(*Watcher, Memo_FTPmsg, [this](const QString &line, bool) { Memo_FTPmsg->appendPlainText(ShownText(line)); });
    connect(Watcher, &QueueWatcher::TransferChanged, this, &TOruWatch::ShowTransfer);
    connect(Watcher, &QueueWatcher::Updated, this, &TOruWatch::ShowQueue);
    connect(Watcher, &QueueWatcher::QuitReady, this, &QWidget::close);
}

void TOruWatch::ShowTransfer(const TransferView &view)
{
    ftpProgressBar->setValue(view.Progress);
    ftpLabel1->setText(view.Status);
    ftpLabel2->setText(view.Detail);
}

void TOruWatch::ShowQueue(const QueueView &view)
{
    Label_LastCheck->setText(view.LastChecked);
    Grid_Scene->clearContents();
    Grid_Scene->setRowCount(0);
    for (const GridRow &row : view.Rows)
        FillRow(Grid_Scene, row.Cells());
    Grid_Nodes->clearContents();
    Grid_Nodes->setRowCount(0);
    for (const NodeView &node : view.Nodes.value_or(QList<NodeView>()))
        FillRow(Grid_Nodes, NodeCells(node), node.Life == Liveness::Offline || node.NameShared ? std::optional<QColor>(Qt::red) : std::nullopt);
}

void TOruWatch::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    if (!event->spontaneous())
        QTimer::singleShot(0, this, &TOruWatch::FormShow);
}

void TOruWatch::FormShow()
{
    if (Watcher->WatchFolderFound())
        return;
    Prompt().Ask(this, MessageKind::Error, QStringLiteral("We have a problem."),
                 QStringLiteral("Watch Folder not found. Please check the setting in Starvane: Cloud"), MessageButtons::Ok);
    close();
}

bool TOruWatch::EngineHasWork() const
{
    return Watcher->HasWork();
}

void TOruWatch::EngineQuitWhenDone()
{
    Watcher->QuitWhenDone();
}

void TOruWatch::EngineStop()
{
    Watcher->Stop();
}

void TOruWatch::FormKeyDown(int key, Qt::KeyboardModifiers modifiers)
{
    if (!(modifiers & Qt::ControlModifier))
        return;
    if (key == Qt::Key_Q)
        Watcher->QuitWhenDone();
    else if (key == Qt::Key_F)
        Watcher->Poll();
}

bool TOruWatch::Busy()
{
    if (!Watcher->HasWork())
        return false;
    Prompt().Ask(this, MessageKind::Information, QStringLiteral("Please wait..."),
                 QStringLiteral("Starvane: Watcher is currently working. Please try again in a moment."), MessageButtons::Ok);
    return true;
}

// The queue dialogs: OK becomes a record in the chosen queue's edit-request file.
template <typename Dialog, typename... Args>
void TOruWatch::RunQueueDialog(Args... args)
{
    if (Busy())
        return;
    Dialog dialog(*Watcher, args..., this);
    if (dialog.exec() == QDialog::Accepted)
        Watcher->Record(dialog.RadioOnsite->isChecked(), dialog.Record());
}

void TOruWatch::SceneAddClick()
{
    RunQueueDialog<TWatchAdd>();
}

void TOruWatch::SceneTopClick()
{
    RunQueueDialog<TWatchTop>();
}

void TOruWatch::SceneRemoveClick()
{
    RunQueueDialog<TWatchRemove>();
}

void TOruWatch::SceneHoldClick()
{
    RunQueueDialog<TWatchHold>(EditRecord::Kind::Hold);
}

void TOruWatch::SceneReleaseClick()
{
    RunQueueDialog<TWatchHold>(EditRecord::Kind::Release);
}

void TOruWatch::SceneGapCheckClick()
{
    if (Busy())
        return;
    TWatchGapCheck dialog(*Watcher, this);
    if (dialog.exec() == QDialog::Accepted)
        Watcher->Record(!dialog.SceneOffsite, dialog.Records());
}

void TOruWatch::ScenePurgeClick()
{
    if (Busy())
        return;
    TWatchScenePurge dialog(*Watcher, this);
    if (dialog.exec() == QDialog::Accepted)
        Watcher->Purge(dialog.ActionLines());
}

void TOruWatch::OutputDownloadClick()
{
    if (Busy())
        return;
    TWatchSceneDownload dialog(*Watcher, this);
    if (dialog.FormShow() && dialog.exec() == QDialog::Accepted)
        Watcher->Download(dialog.ActionLines(), dialog.Destination);
}

void TOruWatch::InitializeServerClick()
{
    if (!ManageServer->isChecked()) {
        Prompt().Ask(this, MessageKind::Information, QStringLiteral("Starvane: Watcher"),
                     QStringLiteral("This Watcher is not set to manage the server."), MessageButtons::Ok);
        return;
    }
    if (Prompt().Ask(this, MessageKind::Confirmation, QStringLiteral("Initialize Server"),
                     QStringLiteral("Would you like to initialize the server with blank configuration files?"),
                     MessageButtons::YesNo)
        != Answer::Yes)
        return;
    Watcher->InitializeServer();
}

void TOruWatch::ManageServerClick()
{
    Watcher->SetManaging(ManageServer->isChecked());
}

void TOruWatch::SettingsClick()
{
    TWatchSettings dialog(Watcher->CurrentSettings(), this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    if (!Watcher->ChangeSettings(dialog.Changed()))
        Prompt().Ask(this, MessageKind::Error, QStringLiteral("Error"),
                     QStringLiteral("Could not write ") + Watcher->CurrentSettings().SettingsFile, MessageButtons::Ok);
    ManageServer->setChecked(Watcher->Managing());
}

} // namespace starvane
