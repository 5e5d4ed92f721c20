/*
 * Puts the farm's queue, nodes, events and transfers in one window and turns the user's choices
 * into calls on a QueueWatcher. The constructor builds the widgets, then the menus and row actions
 * that hang on them, subscribes to the engine's signals, and starts the engine last. From then on
 * each Updated signal goes to ShowQueue, which keeps the view in LastView and feeds it to both
 * table models; the detail pane, the log menu and the purge warning read that kept copy. The other
 * way, commands go through SelectedRow or a dialog to Record, Purge or Download, and the progress
 * of the last two comes back to ShowActions. Dialogs that start such work ask Busy first.
 */
#include "watcher/forms/oruwatcher_form.h"

#include "core/text.h"
#include "core/ui/form_helpers.h"
#include "core/ui/message_seam.h"
#include "watcher/engine/server_actions.h"
#include "watcher/forms/farm_tables.h"
#include "watcher/forms/wait_windows.h"
#include "watcher/forms/watcher_add_form.h"
#include "watcher/forms/watcher_gapcheck_form.h"
#include "watcher/forms/watcher_hold_form.h"
#include "watcher/forms/watcher_remove_form.h"
#include "watcher/forms/watcher_settings_form.h"
#include "watcher/forms/watcher_scenepurge_form.h"
#include "watcher/forms/watcher_top_form.h"

#include <QAction>
#include <QDateTime>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QDialog>
#include <QRadioButton>
#include <QShortcut>
#include <QSortFilterProxyModel>
#include <QSplitter>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableView>
#include <QTextBrowser>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace starvane {

namespace {

constexpr int kLastCheckPixels = 19;
constexpr int kImageWidth = 160;
const QColor kErrorColour(Qt::red);

// The view never holds the given model itself but a sorting proxy over it, so a row number taken
// from the view is a proxy row and needs mapToSource before it indexes the model. The proxy
// compares kSortRole values rather than the shown text, which would put "2 h 05 min" before "42
// min".
QTableView *MakeView(QWidget *parent, const char *name, QAbstractItemModel *model)
{
    auto *view = Named(new QTableView(parent), name);
    auto *sorted = new QSortFilterProxyModel(view);
    sorted->setSourceModel(model);
    sorted->setSortRole(kSortRole);
    view->setModel(sorted);
    // Switching sorting on sorts at once by the header's current section, so the reset to section
    // -1 has to come after it.
    view->setSortingEnabled(true);
    // The pass's order until a column is clicked.
    view->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Tab leaves the view instead of walking its cells.
    view->setTabKeyNavigation(false);
    view->setWordWrap(false);
    view->setAlternatingRowColors(true);
    view->verticalHeader()->hide();
    // Long names keep both ends: the tiles of one scene differ at the end of theirs.
    view->setTextElideMode(Qt::ElideMiddle);
    view->horizontalHeader()->setSectionsMovable(true);
    return view;
}

// What the events pane calls each kind.
QString KindCaption(const FarmEvent &event)
{
    // Said has no caption of its own: it leaves the switch, as would any kind without a case, and
    // is named by its severity below.
    switch (event.Kind) {
    case FarmEventKind::FramesRequeued: return QStringLiteral("Requeued");
    case FarmEventKind::FramesGivenUp: return QStringLiteral("Given up");
    case FarmEventKind::SceneFinished: return QStringLiteral("Finished");
    case FarmEventKind::NodeOffline: return QStringLiteral("Node offline");
    case FarmEventKind::NodeBack: return QStringLiteral("Node back");
    case FarmEventKind::QueueDamaged: return QStringLiteral("Queue damaged");
    case FarmEventKind::DropRefused: return QStringLiteral("Drop refused");
    case FarmEventKind::NodeKeepsOff: return QStringLiteral("Node keeps off");
    case FarmEventKind::KeptOff: return QStringLiteral("Kept off");
    case FarmEventKind::LockGivenUp: return QStringLiteral("Lock given up");
    case FarmEventKind::BatchClaimed: return QStringLiteral("Claimed");
    case FarmEventKind::BatchRendered: return QStringLiteral("Rendered");
    case FarmEventKind::ImagesMissing: return QStringLiteral("Images missing");
    case FarmEventKind::RendererCrashed: return QStringLiteral("Renderer crashed");
    case FarmEventKind::SavesNoImages: return QStringLiteral("Saves no images");
    case FarmEventKind::Said: break;
    }
    return event.Level == Severity::Error ? QStringLiteral("Error") : QStringLiteral("Note");
}

// The events pane holds what a manager may act on; the engine's other notes are the
// transfers' tab's.
bool IsFarmEvent(const FarmEvent &event)
{
    // The filter sits only on the engine's Event signal. The constructor and ShowActions call
    // ShowEvent directly, so their lines reach the pane whatever their kind.
    return event.Kind != FarmEventKind::Said || event.Level == Severity::Error;
}

} // namespace

TOruWatch::TOruWatch(QueueWatcher &watcher, const QString &programFolder, QWidget *parent)
    : EngineWindow(QStringLiteral("Starvane: Watcher"), kIconGround, parent), Watcher(watcher)
{
    setObjectName(QStringLiteral("OruWatch"));
    // The order matters: BuildRowActions adds its actions to Grid_Scene, and Subscribe needs the
    // memo and the grid's selection model, so BuildWindow goes first. ManageServer, ticked further
    // down, exists only after BuildMenus.
    BuildWindow();
    BuildMenus();
    BuildRowActions();
    Subscribe();
    Label_Version->setText(TOru_Settings::VersionCaption());
    // setChecked does not emit triggered, so setting the tick from the engine's state does not run
    // ManageServerClick and send that state back to the engine.
    ManageServer->setChecked(Watcher.Managing());
    ShowManaging();
    RememberLayoutIn(JoinLocal(programFolder, QString::fromLatin1(kLayoutFileName)));
    // A key that cannot be read is never guessed: the watcher does not start on it.
    if (const QStringList problems = LinesOf(Watcher.CurrentSettings().Unreadable); !problems.isEmpty()) {
        for (const QString &line : problems)
            ShowEvent(FarmEvent::Error(line));
        Prompt().Ask(this, MessageKind::Error, QStringLiteral("We have a problem."),
                     problems.join(u'\n') + QStringLiteral("\nFix it in ") + QString::fromLatin1(kSettingsFileName)
                         + QStringLiteral(" or with the node's settings dialog, then start the watcher again."),
                     MessageButtons::Ok);
        // The window stays open with the problems listed in its events pane, but with an engine
        // that was not started.
        return;
    }
    Watcher.WantLatestImages();
    // Started only after Subscribe has connected the signals, so that the first pass finds its
    // listeners.
    Watcher.Start();
}

TOruWatch::~TOruWatch()
{
    // Called while this class's members and overrides still exist; by the time the base class's
    // destructor runs, a virtual call no longer reaches them.
    CloseOnce();
}

void TOruWatch::BuildWindow()
{
    setWindowTitle(QStringLiteral("Starvane: Watcher"));
    resize(kWidth, kHeight);
    setMinimumSize(kWidth, kHeight);
    auto *central = new QWidget(this);
    auto *layout = new QVBoxLayout(central);
    Label_LastCheck = Named(new QLabel(QStringLiteral("Ready"), central), "Label_LastCheck");
    Label_LastCheck->setAlignment(Qt::AlignCenter);
    QFont big = Label_LastCheck->font();
    big.setPixelSize(kLastCheckPixels);
    Label_LastCheck->setFont(big);
    Splitter_Main = Named(new QSplitter(Qt::Vertical, central), "Splitter_Main");
    // The order of the three addWidget calls is the order in which setSizes below hands out its
    // shares. 2/5, 1/4 and 1/5 of kHeight add up to 0.85 of it, and the splitter scales them to
    // the height it really has: about 47, 29 and 24 percent.
    Splitter_Main->addWidget(BuildQueueArea(Splitter_Main));
    auto *nodes = new QWidget(Splitter_Main);
    auto *nodesLayout = new QVBoxLayout(nodes);
    nodesLayout->setContentsMargins(0, 0, 0, 0);
    // Stays empty here; ShowManaging sets its text and shows it only while this watcher is not
    // managing.
    Label_NodesNote = Named(new QLabel(nodes), "Label_NodesNote");
    Label_NodesNote->setWordWrap(true);
    NodeModel = new NodeTableModel(this);
    Grid_Nodes = MakeView(nodes, "Grid_Nodes", NodeModel);
    // A node's first rows say little ("idle", no scene): its columns get room for what comes.
    constexpr int kNodeColumns[NodeTableModel::ColumnCount] = {130, 150, 160, 300, 100, 90};
    // The array has ColumnCount elements, and C++ fills a short initializer with 0. A column added
    // to NodeTableModel needs a width here as well, or it comes up 0 pixels wide.
    for (int c = 0; c < NodeTableModel::ColumnCount; ++c)
        Grid_Nodes->setColumnWidth(c, kNodeColumns[c]);
    nodesLayout->addWidget(Label_NodesNote);
    nodesLayout->addWidget(Grid_Nodes);
    Splitter_Main->addWidget(nodes);
    Splitter_Main->addWidget(BuildLogTabs(Splitter_Main));
    // The first shares, until the user moves them: the queue, the nodes, the events.
    Splitter_Main->setSizes({kHeight * 2 / 5, kHeight / 4, kHeight / 5});
    Label_Total = Named(new QLabel(central), "Label_Total");
    ftpLabel1 = Named(new QLabel(QStringLiteral("..."), central), "ftpLabel1");
    ftpProgressBar = Named(new QProgressBar(central), "ftpProgressBar");
    ftpProgressBar->setRange(0, 100);
    ftpProgressBar->setValue(0);
    // Shown while bytes move; its room stays, so the lines below do not jump.
    QSizePolicy kept = ftpProgressBar->sizePolicy();
    kept.setRetainSizeWhenHidden(true);
    ftpProgressBar->setSizePolicy(kept);
    ftpProgressBar->hide();
    ftpLabel2 = Named(new QLabel(QStringLiteral("..."), central), "ftpLabel2");
    Label_Version = Named(new QLabel(central), "Label_Version");
    layout->addWidget(Label_LastCheck);
    layout->addWidget(Splitter_Main, 1);
    for (QWidget *widget : std::initializer_list<QWidget *>{Label_Total, ftpLabel1, ftpProgressBar, ftpLabel2, Label_Version})
        layout->addWidget(widget);
    setCentralWidget(central);
}

QWidget *TOruWatch::BuildQueueArea(QWidget *parent)
{
    Splitter_Queue = Named(new QSplitter(Qt::Horizontal, parent), "Splitter_Queue");
    QueueModel = new QueueTableModel(this);
    Grid_Scene = MakeView(Splitter_Queue, "Grid_Scene", QueueModel);
    // The cast holds because MakeView puts a QSortFilterProxyModel on each view it makes.
    // SelectedRow needs the proxy to get from a row of the view to a row of QueueModel.
    QueueSorted = static_cast<QSortFilterProxyModel *>(Grid_Scene->model());
    // The view does not take ownership of a column's delegate, so the grid is made its parent. The
    // column is a logical one, so the bar stays with Progress when the user drags the headers into
    // another order.
    Grid_Scene->setItemDelegateForColumn(QueueTableModel::Progress, new ProgressDelegate(Grid_Scene));
    // This policy makes the grid emit customContextMenuRequested, which BuildRowActions connects
    // to ShowRowMenu.
    Grid_Scene->setContextMenuPolicy(Qt::CustomContextMenu);
    auto *detail = new QWidget(Splitter_Queue);
    auto *detailLayout = new QVBoxLayout(detail);
    detailLayout->setContentsMargins(0, 0, 0, 0);
    Label_SceneImage = Named(new QLabel(detail), "Label_SceneImage");
    Label_SceneImage->setAlignment(Qt::AlignCenter);
    Label_SceneImage->setMinimumWidth(kImageWidth);
    Text_SceneDetail = Named(new QTextBrowser(detail), "Text_SceneDetail");
    Button_RenderLog = Named(new QPushButton(QStringLiteral("Render Log…"), detail), "Button_RenderLog");
    RenderLogMenu = Named(new QMenu(Button_RenderLog), "RenderLogMenu");
    Button_RenderLog->setMenu(RenderLogMenu);
    // The menu is filled anew each time it opens, so it needs no upkeep when the selection or the
    // nodes change.
    connect(RenderLogMenu, &QMenu::aboutToShow, this, &TOruWatch::OfferRenderLogs);
    detailLayout->addWidget(Label_SceneImage);
    detailLayout->addWidget(Text_SceneDetail, 1);
    detailLayout->addWidget(Button_RenderLog);
    Splitter_Queue->addWidget(Grid_Scene);
    Splitter_Queue->addWidget(detail);
    Splitter_Queue->setStretchFactor(0, 3);
    Splitter_Queue->setStretchFactor(1, 1);
    return Splitter_Queue;
}

QWidget *TOruWatch::BuildLogTabs(QWidget *parent)
{
    Tabs_Log = Named(new QTabWidget(parent), "Tabs_Log");
    Tree_Events = Named(new QTreeWidget(Tabs_Log), "Tree_Events");
    Tree_Events->setHeaderLabels({QStringLiteral("Time"), QStringLiteral("Event"), QStringLiteral("Scene"), QStringLiteral("Node"),
                                  QStringLiteral("What happened")});
    Tree_Events->setRootIsDecorated(false);
    // Lets the tree measure one row and take its height for all of them, which holds as long as
    // the rows stay single lines.
    Tree_Events->setUniformRowHeights(true);
    Tree_Events->setWordWrap(false);
    Tree_Events->setTextElideMode(Qt::ElideMiddle);
    constexpr int kEventColumns[] = {70, 110, 240, 90};
    // Four widths for five columns: the loop runs over the array, and the last column, "What
    // happened", stretches over the width that is left.
    for (int c = 0; c < int(std::size(kEventColumns)); ++c)
        Tree_Events->setColumnWidth(c, kEventColumns[c]);
    Memo_FTPmsg = Named(new QPlainTextEdit(Tabs_Log), "Memo_FTPmsg");
    Memo_FTPmsg->setReadOnly(true);
    Memo_FTPmsg->setLineWrapMode(QPlainTextEdit::NoWrap);
    Tabs_Log->addTab(Tree_Events, QStringLiteral("Events"));
    Tabs_Log->addTab(Memo_FTPmsg, QStringLiteral("Transfers"));
    return Tabs_Log;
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
    // An action made above does nothing until it has a pair here or a connection of its own, as
    // ForceCheck has below.
    const std::pair<QAction *, void (TOruWatch::*)()> handlers[] = {
        {SceneTop, &TOruWatch::SceneTopClick},           {SceneAdd, &TOruWatch::SceneAddClick},
        {SceneRemove, &TOruWatch::SceneRemoveClick},     {ScenePurge, &TOruWatch::ScenePurgeClick},
        {SceneHold, &TOruWatch::SceneHoldClick},         {SceneRelease, &TOruWatch::SceneReleaseClick},
        {OutputDownload, &TOruWatch::OutputDownloadClick}, {SceneGapCheck, &TOruWatch::SceneGapCheckClick},
        {InitializeServer, &TOruWatch::InitializeServerClick}, {ManageServer, &TOruWatch::ManageServerClick},
        {Action_Settings, &TOruWatch::SettingsClick}};
    for (const auto &[action, handler] : handlers)
        connect(action, &QAction::triggered, this, handler);
    // Goes straight to the engine without a question or a Busy check, as Ctrl+F does through
    // FormKeyDown.
    connect(ForceCheck, &QAction::triggered, &Watcher, &QueueWatcher::Poll);
    // The form sees these keys before any control does; only Ctrl is tested, so Ctrl with
    // Shift or Alt acts the same.
    for (const auto &[keys, key] : {std::pair{"Ctrl+Q", Qt::Key_Q}, std::pair{"Ctrl+F", Qt::Key_F},
                                    std::pair{"Ctrl+Shift+Q", Qt::Key_Q}, std::pair{"Ctrl+Shift+F", Qt::Key_F},
                                    std::pair{"Ctrl+Alt+Q", Qt::Key_Q}, std::pair{"Ctrl+Alt+F", Qt::Key_F}}) {
        // A QShortcut matches its modifiers exactly, so each combination needs an object of its
        // own: Ctrl+Q alone would not fire on Ctrl+Shift+Q.
        auto *shortcut = new QShortcut(QKeySequence(QString::fromLatin1(keys)), this);
        // The init-capture copies the key, since C++17 does not let a lambda capture a structured
        // binding by its bare name. ControlModifier is passed for all six, as each of them
        // includes Ctrl.
        connect(shortcut, &QShortcut::activated, this, [this, key = key] { FormKeyDown(key, Qt::ControlModifier); });
    }
}

// The selected scene's menu: the queue's records at once, in the row's queue; what deletes
// asks first; the server's dialogs open on the scene.
void TOruWatch::BuildRowActions()
{
    RowMenu = new QMenu(this);
    RowMenu->setObjectName(QStringLiteral("RowMenu"));
    // Each action gets an object name, which ShowRowMenu later uses to find Hold and Release, so a
    // name changed here must change there too.
    const auto add = [this](const QString &caption, const char *name, const QKeySequence &keys, auto handler) {
        QAction *action = Named(RowMenu->addAction(caption), name);
        action->setShortcut(keys);
        // With this context the key works only while a widget holding the action has the focus.
        // Delete or Return pressed in the events pane or the transfers' memo therefore does not
        // touch the queue.
        action->setShortcutContext(Qt::WidgetShortcut);
        // The same action is put on the grid as well as in the menu; that is what makes its key
        // work while the menu is closed.
        Grid_Scene->addAction(action);
        connect(action, &QAction::triggered, this, handler);
        return action;
    };
    add(QStringLiteral("Send to &Top"), "RowTop", QKeySequence(Qt::CTRL | Qt::Key_T),
        [this] { RecordOnSelected(&EditRecord::Top, QStringLiteral("Sent to the top")); });
    add(QStringLiteral("&Remove from Queue…"), "RowRemove", QKeySequence(QKeySequence::Delete), [this] { RemoveSelected(); });
    add(QStringLiteral("&Hold"), "RowHold", QKeySequence(Qt::CTRL | Qt::Key_H),
        [this] { RecordOnSelected(&EditRecord::Hold, QStringLiteral("Held")); });
    add(QStringLiteral("R&elease"), "RowRelease", QKeySequence(Qt::CTRL | Qt::Key_E),
        [this] { RecordOnSelected(&EditRecord::Release, QStringLiteral("Released")); });
    RowMenu->addSeparator();
    add(QStringLiteral("Get &Info…"), "RowInfo", QKeySequence(Qt::Key_Return), [this] {
        if (const std::optional<QueueRow> row = SelectedRow()) {
            TWatchSceneInfo info(Watcher.Server(), this);
            info.FetchScene(row->Scene);
            info.exec();
        }
    });
    // These two go through the menu bar's handlers, which look up the selected row themselves and
    // open their dialog on it.
    add(QStringLiteral("Check for Frame &Gaps…"), "RowGapCheck", {}, [this] { SceneGapCheckClick(); });
    add(QStringLiteral("&Download Output…"), "RowDownload", {}, [this] { OutputDownloadClick(); });
    add(QStringLiteral("&Purge from the Server…"), "RowPurge", {}, [this] {
        if (const std::optional<QueueRow> row = SelectedRow())
            PurgeScene(row->Scene);
    });
    connect(Grid_Scene, &QWidget::customContextMenuRequested, this, &TOruWatch::ShowRowMenu);
}

void TOruWatch::ShowRowMenu(const QPoint &at)
{
    const std::optional<QueueRow> row = SelectedRow();
    if (!row)
        return;
    for (QAction *action : RowMenu->actions()) {
        if (action->objectName() == u"RowHold")
            action->setEnabled(!row->Held);
        else if (action->objectName() == u"RowRelease")
            action->setEnabled(row->Held);
    }
    // The position comes in the viewport's coordinates, which start below the header, so it is
    // mapped from the viewport and not from the grid. popup returns at once; the chosen action
    // runs its handler through triggered.
    RowMenu->popup(Grid_Scene->viewport()->mapToGlobal(at));
}

void TOruWatch::Subscribe()
{
    ForEachMemoLine(Watcher, Memo_FTPmsg, [this](const QString &line, bool) { Memo_FTPmsg->appendPlainText(ShownText(line)); });
    connect(&Watcher, &QueueWatcher::Event, this, [this](const FarmEvent &event) {
        if (IsFarmEvent(event))
            ShowEvent(event);
    });
    connect(&Watcher, &QueueWatcher::TransferChanged, this, &TOruWatch::ShowTransfer);
    connect(&Watcher, &QueueWatcher::ActionsProgressed, this, &TOruWatch::ShowActions);
    connect(&Watcher, &QueueWatcher::Updated, this, &TOruWatch::ShowQueue);
    // The end of a quit that waits for work: QuitWhenDone is asked by Ctrl+Q or by the window, and
    // the window closes only when this signal comes.
    connect(&Watcher, &QueueWatcher::QuitReady, this, &QWidget::close);
    // A view gets a new selection model whenever a model is set on it, so this connection must
    // follow MakeView and would have to be made again after another setModel on the grid.
    connect(Grid_Scene->selectionModel(), &QItemSelectionModel::selectionChanged, this, &TOruWatch::ShowDetail);
}

// Adds the event on top of the pane and, for requeued and given up frames, also to the scene's own
// short list, from which ShowDetail writes its problems.
void TOruWatch::ShowEvent(const FarmEvent &event)
{
    const QString frames = event.Frames.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(RangeTexts(event.Frames).join(QStringLiteral(", ")));
    // The time is that of the event's arrival in this window, taken from the local clock.
    auto *item = new QTreeWidgetItem({QDateTime::currentDateTime().toString(QStringLiteral("HH:mm:ss")), KindCaption(event),
                                      ShownText(event.Scene), ShownText(event.Node), ShownText(event.Text) + frames});
    if (event.Level == Severity::Error) {
        for (int c = 0; c < item->columnCount(); ++c)
            item->setForeground(c, kErrorColour);
    }
    Tree_Events->insertTopLevelItem(0, item);
    // New items go in at 0, so the last one is the oldest. takeTopLevelItem hands the item over to
    // the caller, which is why it is deleted here.
    while (Tree_Events->topLevelItemCount() > kMaxEvents)
        delete Tree_Events->takeTopLevelItem(Tree_Events->topLevelItemCount() - 1);
    if (event.Kind == FarmEventKind::FramesRequeued || event.Kind == FarmEventKind::FramesGivenUp) {
        // The subscript creates an empty list for a scene that has had no such event before.
        QList<FarmEvent> &kept = SceneEvents[event.Scene];
        kept.prepend(event);
        // With the newest in front, a list already kSceneEvents long grows by one and then loses
        // its oldest entry.
        kept = kept.mid(0, kSceneEvents);
        // The event may concern the selected scene, whose detail would otherwise show it only at
        // the next pass or selection.
        ShowDetail();
    }
}

void TOruWatch::ShowTransfer(const TransferView &view)
{
    // The value goes in unscaled, so Progress has to be a percentage: the bar's range is 0 to 100,
    // and it ignores values outside it.
    ftpProgressBar->setValue(view.Progress);
    ftpProgressBar->setVisible(view.InFlight());
    ftpLabel1->setText(view.Status);
    ftpLabel2->setText(view.Detail);
}

void TOruWatch::ShowActions(const ActionsProgress &progress)
{
    // ActionsRunning holds the caption of a purge or download started from this window. While it
    // is empty, progress has no name to be shown under and is passed over.
    if (ActionsRunning.isEmpty())
        return;
    // Whole kilobytes, rounded down: 1536 bytes read as 1 KB and 1000 bytes as 0 KB. With no bytes
    // at all, as when nothing is fetched, the part is left out.
    const QString bytes = progress.Bytes > 0 ? QStringLiteral(", %1 KB received").arg(progress.Bytes / 1024) : QString();
    if (!progress.Finished()) {
        statusBar()->showMessage(QStringLiteral("%1: %2 of %3 done%4").arg(ActionsRunning).arg(progress.Done).arg(progress.Total).arg(bytes));
        return;
    }
    const QString refused = progress.Refused > 0 ? QStringLiteral(", %1 lines not queued").arg(progress.Refused) : QString();
    // One arg call fills both places marked %2, so a total of 12 reads "12 of 12". The last call
    // fills %3 and %4 together, with an empty string for a part that does not apply.
    ShowEvent(FarmEvent::Note(QStringLiteral("%1 done: %2 of %2%3%4").arg(ActionsRunning).arg(progress.Total).arg(bytes, refused)));
    statusBar()->showMessage(ActionsRunning + QStringLiteral(" done"));
    // Cleared last, because the two lines above still use the caption. From here on further
    // progress signals are ignored until the next purge or download.
    ActionsRunning.clear();
}

void TOruWatch::ShowQueue(const QueueView &view)
{
    // Kept whole, because the detail pane, the render log menu, the purge warning and the question
    // before initializing all need rows or nodes between passes.
    LastView = view;
    Label_LastCheck->setText(view.LastChecked);
    QueueModel->Show(view.Rows);
    // A view without nodes is treated as one with an empty list: the table empties and the live
    // count below is 0.
    const QList<NodeView> nodes = view.Nodes.value_or(QList<NodeView>());
    NodeModel->Show(nodes);
    // Once the first rows are in, the columns fit them, unless the user's widths were kept.
    if (!ColumnsFitted && !view.Rows.isEmpty()) {
        // Set before the layout is asked about, so the choice is made once, at the first pass that
        // has rows. Later passes leave the widths as the user has set them.
        ColumnsFitted = true;
        if (!LayoutRemembered())
            Grid_Scene->resizeColumnsToContents();
    }
    const qint64 live = std::count_if(nodes.begin(), nodes.end(), [](const NodeView &n) { return n.Life == Liveness::Live; });
    Label_Total->setText(FarmTotalText(TotalOf(view.Rows), live));
    ShowManaging();
    // The model keeps the selection on its row's key, so a pass that only changes numbers brings
    // no selectionChanged. The detail has to be rebuilt here to follow them.
    ShowDetail();
}

void TOruWatch::ShowManaging()
{
    // Read from the engine and not from the menu's tick, so title, status line and note show the
    // state that is in force.
    const bool managing = Watcher.Managing();
    setWindowTitle(managing ? QStringLiteral("Starvane: Watcher") : QStringLiteral("Starvane: Watcher (watching only)"));
    // The message has no timeout and shares the status line with RecordOnSelected and ShowActions.
    // Since ShowQueue calls this on each pass, their messages last until the next pass at the
    // latest.
    statusBar()->showMessage(managing ? QStringLiteral("Managing the server: taking in drops, keeping the queue, checking frames")
                                      : QStringLiteral("Watching only: another watcher manages the server"));
    Label_NodesNote->setVisible(!managing);
    Label_NodesNote->setText(QStringLiteral("The nodes are known to the watcher that manages the server; "
                                            "check Server > Manage The Server on one watcher of the farm."));
}

// Returns a copy, not a pointer into the model: callers hold it while a dialog runs its own event
// loop, and a pass arriving meanwhile replaces the model's rows. Empty when nothing is selected.
std::optional<QueueRow> TOruWatch::SelectedRow() const
{
    const QModelIndexList selected = Grid_Scene->selectionModel()->selectedRows();
    if (selected.isEmpty())
        return std::nullopt;
    // The selected index belongs to the proxy. With the grid sorted by a column, the scene shown
    // in row 0 may be row 4 of QueueModel, and without the mapping a command would act on another
    // scene.
    const QueueRow *row = QueueModel->RowAt(QueueSorted->mapToSource(selected.first()).row());
    return row ? std::optional<QueueRow>(*row) : std::nullopt;
}

// Writes the whole pane anew from the selected row, LastView, the scene's kept events and the
// latest image. It runs on a change of selection, after each pass, and when ShowEvent has kept an
// event.
void TOruWatch::ShowDetail()
{
    const std::optional<QueueRow> row = SelectedRow();
    Button_RenderLog->setEnabled(row.has_value());
    if (!row) {
        Text_SceneDetail->setHtml(QStringLiteral("<p>Select a scene to see its nodes and its frames.</p>"));
        Label_SceneImage->clear();
        return;
    }
    // The text is set as HTML, so names from outside are escaped: a name with < or & in it is
    // shown as it is and does not become markup.
    QString html = QStringLiteral("<h3>%1</h3><p>%2 queue%3<br>%4 of %5 frames done, next %6 of %7</p>")
                       .arg(ShownText(row->Scene).toHtmlEscaped(), QueueCaption(row->In),
                            row->Held ? QStringLiteral(", held") : QString())
                       .arg(row->FramesDone()).arg(row->FramesAll()).arg(row->NextFrame).arg(row->LastFrame);
    // A row a node: what it rendered of the scene and its mean time, and its batch now.
    QStringList nodes;
    for (const NodeView &node : LastView.Nodes.value_or(QList<NodeView>())) {
        QStringList said;
        for (const RenderedTotal &total : node.Status.Rendered) {
            // The test for frames also keeps the mean from dividing by zero. 95 seconds over 40
            // frames are 2.375 and read "2.4 s each".
            if (total.Scene == row->Scene && total.Frames > 0)
                said << QStringLiteral("%1 frames, %2 s each").arg(total.Frames).arg(QString::number(double(total.Seconds) / double(total.Frames), 'f', 1));
        }
        // A node's batch belongs to the scene in its status, so the range is shown only when that
        // is the selected scene. A node may have both parts: what it rendered earlier and what it
        // renders now.
        if (node.Status.Scene == row->Scene && node.Status.Batch)
            said << QStringLiteral("now %1 - %2").arg(node.Status.Batch->First).arg(node.Status.Batch->Last);
        // Nodes that have nothing to do with the scene get no row.
        if (!said.isEmpty())
            nodes << QStringLiteral("<tr><td>%1</td><td>%2</td></tr>").arg(ShownText(node.Status.Name).toHtmlEscaped(), said.join(QStringLiteral("; ")));
    }
    if (!nodes.isEmpty())
        html += QStringLiteral("<table cellspacing=\"0\" cellpadding=\"2\">") + nodes.join(QString()) + QStringLiteral("</table>");
    QStringList problems;
    // value gives an empty list for a scene without events and, unlike the subscript in ShowEvent,
    // adds no entry.
    for (const FarmEvent &event : SceneEvents.value(row->Scene)) {
        const QString why = event.Cause.isEmpty() ? QString() : QStringLiteral(": ") + ShownText(event.Cause).toHtmlEscaped();
        // ShowEvent keeps only two kinds in this list, so an event that is not given up is a
        // requeued one.
        problems << QStringLiteral("<li>%1 %2%3</li>")
                        .arg(event.Kind == FarmEventKind::FramesGivenUp ? QStringLiteral("Given up") : QStringLiteral("Requeued"),
                             RangeTexts(event.Frames).join(QStringLiteral(", ")), why);
    }
    if (!problems.isEmpty())
        html += QStringLiteral("<p>Frames requeued and given up:</p><ul>") + problems.join(QString()) + QStringLiteral("</ul>");
    Text_SceneDetail->setHtml(html);
    QPixmap image;
    // Loading fails on empty or unreadable data, and the label then says so in words; setting a
    // text or a pixmap replaces the other. Scaling keeps the proportions: an image of 640 by 360
    // becomes 160 by 90.
    if (image.loadFromData(Watcher.LatestImage(row->Scene), "PNG"))
        Label_SceneImage->setPixmap(image.scaledToWidth(kImageWidth, Qt::SmoothTransformation));
    else
        Label_SceneImage->setText(QStringLiteral("No image yet"));
}

void TOruWatch::OfferRenderLogs()
{
    // Cleared before the selection is checked, so the entries of a scene chosen earlier do not
    // remain. Clearing also deletes the old actions with their connections.
    RenderLogMenu->clear();
    const std::optional<QueueRow> row = SelectedRow();
    if (!row)
        return;
    QStringList names;
    for (const NodeView &node : LastView.Nodes.value_or(QList<NodeView>())) {
        const bool rendered = std::any_of(node.Status.Rendered.begin(), node.Status.Rendered.end(),
                                          [&](const RenderedTotal &t) { return t.Scene == row->Scene; });
        // A node counts if it has rendered frames of the scene or has it in its status now. A name
        // can occur in more than one row of the nodes, and is offered once.
        if ((rendered || node.Status.Scene == row->Scene) && !names.contains(node.Status.Name))
            names << node.Status.Name;
    }
    if (names.isEmpty()) {
        RenderLogMenu->addAction(QStringLiteral("No node has rendered it yet"))->setEnabled(false);
        return;
    }
    for (const QString &name : std::as_const(names)) {
        QAction *action = RenderLogMenu->addAction(ShownText(name));
        action->setObjectName(QStringLiteral("RenderLog_") + name);
        // Scene and name are captured by value, since the action is triggered after this function
        // has returned and its locals are gone.
        connect(action, &QAction::triggered, this, [this, scene = row->Scene, name] { ShowRenderLog(scene, name); });
    }
}

// A window of its own, filled when the log is here; closing it drops a fetch still under way.
void TOruWatch::ShowRenderLog(const QString &scene, const QString &node)
{
    auto *window = Named(new QDialog(this), "RenderLogWindow");
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowTitle(QStringLiteral("Render log of %1 on %2").arg(ShownText(scene), ShownText(node)));
    window->resize(kWidth, kHeight / 2);
    auto *text = Named(new QPlainTextEdit(QStringLiteral("Fetching the log from the server…"), window), "Text_RenderLog");
    text->setReadOnly(true);
    text->setLineWrapMode(QPlainTextEdit::NoWrap);
    (new QVBoxLayout(window))->addWidget(text);
    window->show();
    // The callback holds a bare pointer to text, a child of the window, which deletes itself on
    // closing. The window is passed along as the request's context so that the callback does not
    // outlive what it writes to.
    Watcher.Server().RenderLog(scene, node, window, [text](std::optional<QByteArray> log) {
        // No value means there is no log; a log that is there but empty goes on and shows as an
        // empty page.
        if (!log) {
            text->setPlainText(QStringLiteral("The node has not uploaded a log of this scene."));
            return;
        }
        // Line by line: a line's bytes are shown as the grid shows names, its control
        // characters escaped.
        QStringList lines;
        // Splitting at \n leaves the \r of a Windows line end on the line, so it is cut off:
        // "ab\r\ncd" gives "ab" and "cd". Latin-1 has a character for each byte value, so no byte
        // makes the conversion fail.
        for (const QByteArray &line : log->split('\n'))
            lines << ShownText(QString::fromLatin1(line.endsWith('\r') ? line.chopped(1) : line));
        text->setPlainText(lines.join(u'\n'));
        // Opens the log at its end, where the latest output stands.
        text->moveCursor(QTextCursor::End);
    });
}

void TOruWatch::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    // Spontaneous show events come from the window system, as when a minimized window is restored,
    // and must not repeat the check. The zero timer puts FormShow off until the event loop is
    // reached again, so its message and a possible close do not happen inside the show event.
    if (!event->spontaneous())
        QTimer::singleShot(0, this, &TOruWatch::FormShow);
}

void TOruWatch::FormShow()
{
    if (Watcher.WatchFolderFound())
        return;
    Prompt().Ask(this, MessageKind::Error, QStringLiteral("We have a problem."),
                 QStringLiteral("Watch Folder not found. Please check the setting in Starvane: Cloud"), MessageButtons::Ok);
    close();
}

bool TOruWatch::EngineHasWork() const
{
    return Watcher.HasWork();
}

void TOruWatch::EngineQuitWhenDone()
{
    // Only asks; the window itself closes later, on QuitReady.
    Watcher.QuitWhenDone();
}

void TOruWatch::EngineStop()
{
    Watcher.Stop();
}

void TOruWatch::FormKeyDown(int key, Qt::KeyboardModifiers modifiers)
{
    // Tests the Ctrl bit alone, so further modifiers passed with it make no difference.
    if (!(modifiers & Qt::ControlModifier))
        return;
    if (key == Qt::Key_Q)
        Watcher.QuitWhenDone();
    else if (key == Qt::Key_F)
        Watcher.Poll();
}

// True means the caller must give up, and the user has already been told why. The row menu's own
// records and InitializeServerClick do not ask it.
bool TOruWatch::Busy()
{
    if (!Watcher.HasWork())
        return false;
    Prompt().Ask(this, MessageKind::Information, QStringLiteral("Please wait..."),
                 QStringLiteral("Starvane: Watcher is currently working. Please try again in a moment."), MessageButtons::Ok);
    return true;
}

// The queue dialogs: OK becomes a record in the chosen queue's edit-request file. Opened
// with a scene selected, the dialog opens on it and its queue.
template <typename Dialog, typename... Args>
void TOruWatch::RunQueueDialog(Args... args)
{
    if (Busy())
        return;
    // The extra arguments go between the watcher and the parent; TWatchHold gets its kind that
    // way, the other dialogs none.
    Dialog dialog(Watcher, args..., this);
    if (const std::optional<QueueRow> row = SelectedRow())
        dialog.Choose(row->Scene, row->In);
    // The record goes to the queue chosen in the dialog, which starts as the selected row's but
    // need not stay it.
    if (dialog.exec() == QDialog::Accepted)
        Watcher.Record(dialog.ChosenQueue(), dialog.Record());
}

void TOruWatch::RecordOnSelected(EditRecord (*record)(const QString &), const QString &what)
{
    const std::optional<QueueRow> row = SelectedRow();
    if (!row)
        return;
    // The record goes to the queue of the row itself, so the same scene in the other queue is left
    // alone.
    Watcher.Record(row->In, {record(row->Scene)});
    statusBar()->showMessage(what + QStringLiteral(": ") + ShownText(row->Scene));
}

void TOruWatch::RemoveSelected()
{
    const std::optional<QueueRow> row = SelectedRow();
    if (!row)
        return;
    // Both ends count: with frame 41 next and 100 last, 60 are left. When all are handed out and
    // the next frame is 101, the result is 0, and max keeps a next frame beyond that from giving a
    // negative count.
    const qint64 left = std::max<qint64>(0, row->LastFrame - row->NextFrame + 1);
    const QString text = QStringLiteral("Remove %1 from the %2 queue? Its %3 frames not yet handed out are not rendered; "
                                        "the frames on the server stay.")
                             .arg(ShownText(row->Scene), QueueName(row->In))
                             .arg(left);
    if (Prompt().Ask(this, MessageKind::Confirmation, QStringLiteral("Remove Scene"), text, MessageButtons::YesNoDefaultNo) == Answer::Yes)
        RecordOnSelected(&EditRecord::Remove, QStringLiteral("Removed"));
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
    // Holding and releasing share one dialog, told apart by the kind.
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
    TWatchGapCheck dialog(Watcher, this);
    if (const std::optional<QueueRow> row = SelectedRow())
        dialog.Choose(row->Scene);
    // Does not use RunQueueDialog because this dialog is opened on a scene alone and hands over a
    // list of records, all for the one queue in SceneQueue.
    if (dialog.exec() == QDialog::Accepted)
        Watcher.Record(dialog.SceneQueue, dialog.Records());
}

void TOruWatch::ScenePurgeClick()
{
    const std::optional<QueueRow> row = SelectedRow();
    // Without a selection the empty name tells PurgeScene to open the dialog with nothing chosen.
    PurgeScene(row ? row->Scene : QString());
}

// Builds the warning for a scene that is still in use, as known from the last pass. An empty
// result means that it is in no queue and no live node renders it, and PurgeScene then goes ahead
// without this question.
QString TOruWatch::PurgeLoss(const QString &scene, qsizetype filesOnServer) const
{
    QStringList lost;
    // The search does not stop at the first match: a scene in both queues is named once for each,
    // with its own frames left.
    for (const QueueRow &row : LastView.Rows) {
        if (row.Scene != scene)
            continue;
        const qint64 left = std::max<qint64>(0, row.LastFrame - row.NextFrame + 1);
        lost << QStringLiteral("it is %1 in the %2 queue, with %3 frames not yet handed out")
                    .arg(row.Held ? QStringLiteral("held") : QStringLiteral("queued"),
                         QueueName(row.In))
                    .arg(left);
    }
    QStringList rendering;
    for (const NodeView &node : LastView.Nodes.value_or(QList<NodeView>())) {
        // All three must hold: a node that is no longer live, or that has the scene in its status
        // but no batch, does not count as rendering it.
        if (node.Life == Liveness::Live && node.Status.Scene == scene && node.Status.Batch)
            rendering << ShownText(node.Status.Name);
    }
    if (!rendering.isEmpty())
        lost << QStringLiteral("%1 nodes render it now (%2)").arg(rendering.size()).arg(rendering.join(QStringLiteral(", ")));
    if (lost.isEmpty())
        return {};
    return QStringLiteral("%1 is still in use: %2.\n\nPurging deletes its %3 files and folders on the server and removes it from the queue. "
                          "Purge it?")
        .arg(ShownText(scene), lost.join(QStringLiteral("; ")))
        .arg(filesOnServer);
}

void TOruWatch::PurgeScene(const QString &preselected)
{
    if (Busy())
        return;
    TWatchScenePurge dialog(Watcher, this);
    if (!preselected.isEmpty())
        dialog.Choose(preselected);
    if (dialog.exec() != QDialog::Accepted)
        return;
    // Read back from the dialog, since the user may have picked another scene than the preselected
    // one.
    const QString scene = dialog.SelectedScene();
    const QStringList lines = dialog.ActionLines();
    // The lines are turned into commands here only to count them for the question; what is purged
    // are the lines themselves, passed on below.
    const qsizetype files = PurgeCommands(lines, Watcher.CurrentSettings().ftpSubDirectory).Commands.size();
    if (const QString loss = PurgeLoss(scene, files); !loss.isEmpty()) {
        if (Prompt().Ask(this, MessageKind::Confirmation, QStringLiteral("Purge a Scene"), loss, MessageButtons::YesNoDefaultNo)
            != Answer::Yes)
            return;
        // First out of the queue: no node is left with an entry whose files are gone.
        for (const QueueRow &row : LastView.Rows) {
            // One record for each row of the scene, so a scene in both queues is removed from
            // both.
            if (row.Scene == scene)
                Watcher.Record(row.In, {EditRecord::Remove(scene)});
        }
    }
    // Set before Purge is called, because ShowActions ignores progress while the caption is empty.
    ActionsRunning = QStringLiteral("Purge of ") + ShownText(scene);
    Watcher.Purge(lines);
}

void TOruWatch::OutputDownloadClick()
{
    if (Busy())
        return;
    TWatchSceneDownload dialog(Watcher, this);
    dialog.FormShow();
    if (const std::optional<QueueRow> row = SelectedRow())
        dialog.Choose(row->Scene);
    if (dialog.exec() != QDialog::Accepted)
        return;
    ActionsRunning = QStringLiteral("Download of ") + ShownText(dialog.SelectedScene());
    Watcher.Download(dialog.ActionLines(), dialog.Destination);
}

void TOruWatch::InitializeServerClick()
{
    // The menu's tick decides here: a watcher that only watches must not blank files another one
    // manages.
    if (!ManageServer->isChecked()) {
        Prompt().Ask(this, MessageKind::Information, QStringLiteral("Starvane: Watcher"),
                     QStringLiteral("This Watcher is not set to manage the server."), MessageButtons::Ok);
        return;
    }
    QString text = QStringLiteral("Would you like to initialize the server with blank configuration files?");
    // The count covers held rows too, since they stand in the same list as the queued ones. An
    // empty queue leaves the sentence out.
    if (const qsizetype scenes = LastView.Rows.size(); scenes > 0)
        text += QStringLiteral("\n\nThis blanks the queue: its %1 scenes, queued and held, are no longer rendered.").arg(scenes);
    if (Prompt().Ask(this, MessageKind::Confirmation, QStringLiteral("Initialize Server"), text, MessageButtons::YesNoDefaultNo)
        != Answer::Yes)
        return;
    Watcher.InitializeServer();
}

void TOruWatch::ManageServerClick()
{
    // A checkable action changes its tick before it emits triggered, so isChecked already gives
    // the state the user has just chosen.
    Watcher.SetManaging(ManageServer->isChecked());
    ShowManaging();
}

void TOruWatch::SettingsClick()
{
    TWatchSettings dialog(Watcher.CurrentSettings(), this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    if (!Watcher.ChangeSettings(dialog.Changed()))
        Prompt().Ask(this, MessageKind::Error, QStringLiteral("Error"),
                     QStringLiteral("Could not write ") + Watcher.CurrentSettings().SettingsFile, MessageButtons::Ok);
    // Done whether or not the settings could be written: the tick and the captions are taken from
    // the engine again, which may now manage or not manage according to the new settings.
    ManageServer->setChecked(Watcher.Managing());
    ShowManaging();
}

} // namespace starvane
