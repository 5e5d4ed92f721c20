/*
 * Runs one command-line verb of the watcher from its arguments to an exit status. Parse turns the
 * arguments into Options, and RunCommand answers --help, --stop and --history from local means
 * before it builds a Session around a QueueWatcher for the rest. Verbs that read or change the
 * server start a piece of the engine's asynchronous work and block in Session::Run, whose local
 * event loop is ended by the engine's signals. Verbs that edit a queue do not touch the queue
 * itself: they append records to a request file in the watch folder, for a managing watcher to
 * apply later. Results go to standard output and complaints to standard error.
 */
#include "watcher/cli/watcher_commands.h"

#include "core/edit_record.h"
#include "core/ini_file.h"
#include "core/naming.h"
#include "core/scene_file.h"
#include "core/text.h"
#include "core/ui/console.h"
#include "core/ui/program_folder.h"
#include "core/ui/progress_line.h"
#include "watcher/engine/completion_check.h"
#include "watcher/engine/listed_names.h"
#include "watcher/engine/queue_edit.h"
#include "watcher/engine/queue_watcher.h"
#include "watcher/engine/scene_history.h"
#include "watcher/engine/server_actions.h"
#include "watcher/intake/watch_intake.h"

#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>

namespace starvane {

namespace {

// A verb's transfers tick faster than the window's second: nobody watches a timer here.
constexpr int kTickMs = 100;

// The --stop paragraph is compiled in under the same condition as its entry in Verbs and its
// branch in RunCommand; the three have to change together, or the help names a verb that Parse
// refuses.
constexpr char kUsage[] =
    "Usage: starvane-watcher [--headless [--verbose]] | VERB\n"
    "  (no option)  the watcher's window\n"
    "  --headless   no window, for the farm manager's machine run as a service: the memo and\n"
    "               the queue go to standard output, questions to standard error\n"
    "  --verbose    with --headless, the server's replies and routine transfers as well\n"
    "Verbs (each reads the settings file of the current folder):\n"
    "  --add SCENE --onsite|--offsite --first F --last L [--content C] [--groups G]\n"
    "        queue a scene: the record the Add dialog's OK appends (content and groups\n"
    "        default to the scene's own, read from the server)\n"
    "  --top SCENE --onsite|--offsite      move a scene to the top of its queue\n"
    "  --remove SCENE --onsite|--offsite   remove a scene from its queue\n"
    "  --hold SCENE --onsite|--offsite     take a scene out of its queue, keeping its place\n"
    "        and its frames left; frames already claimed finish\n"
    "  --release SCENE --onsite|--offsite  put a held scene back where it was (at the end\n"
    "        when that place is gone)\n"
    "        (a managing watcher's next pass applies these records)\n"
    "  --queue                             print both queues with their estimates\n"
    "  --nodes                             print the nodes as the managing watcher saw\n"
    "        them at its last pass\n"
    "  --history [--since DATE]            print the scenes the managing watcher of this\n"
    "        folder saw finish (since DATE, as 2027-01-31): times, frames, nodes\n"
    "  --gap-check SCENE [--requeue]       print the frame range and the missing frames;\n"
    "        with --requeue, queue the missing frames again and send the scene to the top;\n"
    "        of a segment scene its own tiles\n"
    "  --gap-check SCENE --whole           of a segment scene, the whole frames assembled\n"
    "        from its tiles\n"
    "  --download SCENE DEST [--tiles]     fetch the scene's images and scene files into DEST;\n"
    "        of a segmented scene the whole frames, and with --tiles its tiles too\n"
    "  --purge SCENE [--yes]               print what purging the scene deletes; with --yes,\n"
    "        delete it\n"
#ifdef Q_OS_WIN
    "  --stop                              ask the headless watcher started from this\n"
    "        program's folder to quit once no transfer is queued, as Ctrl+C does (for a\n"
    "        task or a service, which Windows ends without a signal); 1 when none runs\n"
#endif
    "  --help                              this text\n"
    "The watcher reads starvane_cloud_1_options.conf from the current folder, and keeps its\n"
    "queue copies, ledgers and scene_history.csv in the folder STARVANE_FOLDER names (an\n"
    "installed watcher's service sets it), else in the program's own folder. SIGINT or\n"
    "SIGTERM quits the headless watcher once no transfer is queued; a second one at once.\n"
    "Exit status: 0 when done, 1 when a verb failed (the server refused, nothing to\n"
    "stop), 2 for settings or arguments it cannot use.\n";

// Verbs and how many values follow each.
const std::map<QString, int> &Verbs()
{
    // The number is how many arguments Parse takes after the verb, and the functions below index
    // Values on the strength of it. A verb added here also needs its own branch in RunCommand,
    // because whatever reaches the end of that function is run as --purge.
    static const std::map<QString, int> verbs = {{"--add", 1},       {"--top", 1},      {"--remove", 1},
                                                 {"--hold", 1},      {"--release", 1},   {"--history", 0},
                                                 {"--queue", 0},     {"--gap-check", 1}, {"--download", 2},
                                                 {"--purge", 1},     {"--nodes", 0},     {"--help", 0},
#ifdef Q_OS_WIN
                                                 {"--stop", 0},
#endif
    };
    return verbs;
}

// What Parse understood of the command line. When Error is not empty the other fields hold only
// what was read before the mistake, so RunCommand looks at Error first. The flags are stored
// without checking that they suit the verb; each verb reads the ones it knows and ignores the
// others.
struct Options {
    QString Verb;
    QStringList Values;
    std::map<QString, QString> Named; // --first, --last, --content, --groups
    bool Onsite = false;
    bool Offsite = false;
    bool Requeue = false;
    bool Yes = false;
    bool Tiles = false;
    bool Whole = false;
    QString Error;
};

// The record of a verb that names a scene and its queue alone.
std::optional<EditRecord> SceneVerbRecord(const Options &options)
{
    // Four verbs differ only in which EditRecord factory they call, so the table maps each
    // straight to its function. --add is not among them, since its record needs frames, content
    // and groups as well.
    static const std::map<QString, EditRecord (*)(const QString &)> records = {
        {"--top", &EditRecord::Top}, {"--remove", &EditRecord::Remove}, {"--hold", &EditRecord::Hold}, {"--release", &EditRecord::Release}};
    const auto found = records.find(options.Verb);
    // No entry means another kind of verb, not an error: RunCommand goes on to its remaining
    // branches.
    if (found == records.end())
        return std::nullopt;
    // Values[0] exists because Verbs gives each of these four verbs one value, and Parse fails
    // when it is absent.
    return found->second(options.Values[0]);
}

// Walks the arguments once, left to right, and stops at the first mistake. Verbs and options may
// come in any order, but a verb's values must follow it directly. An empty command line gives no
// Error and an empty Verb, which RunCommand reports itself.
Options Parse(const QStringList &arguments)
{
    static const QStringList named = {"--first", "--last", "--content", "--groups", "--since"};
    Options options;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &arg = arguments[i];
        const auto verb = Verbs().find(arg);
        if (verb != Verbs().end()) {
            if (!options.Verb.isEmpty()) {
                options.Error = QStringLiteral("One verb at a time: ") + options.Verb + QStringLiteral(" and ") + arg;
                return options;
            }
            options.Verb = arg;
            for (int k = 0; k < verb->second; ++k) {
                // A value that starts with "--" is taken for a forgotten one. In "--download
                // shot.lws --tiles" the first value is shot.lws, the second would be --tiles, and
                // the user hears that --download needs 2 values instead of getting a folder of
                // that name.
                if (i + 1 >= arguments.size() || arguments[i + 1].startsWith(QStringLiteral("--"))) {
                    options.Error = arg + QStringLiteral(" needs %1 value(s)").arg(verb->second);
                    return options;
                }
                options.Values << arguments[++i];
            }
        } else if (named.contains(arg)) {
            // Only the end of the line counts as a missing value here; the next argument is taken
            // whatever it starts with, so "--first -5" works for scenes that begin before frame
            // zero.
            if (i + 1 >= arguments.size()) {
                options.Error = arg + QStringLiteral(" needs a value");
                return options;
            }
            // A repeated option overwrites the earlier one, so the last one given counts.
            options.Named[arg] = arguments[++i];
        } else if (arg == u"--onsite") {
            options.Onsite = true;
        } else if (arg == u"--offsite") {
            options.Offsite = true;
        } else if (arg == u"--requeue") {
            options.Requeue = true;
        } else if (arg == u"--yes") {
            options.Yes = true;
        } else if (arg == u"--tiles") {
            options.Tiles = true;
        } else if (arg == u"--whole") {
            options.Whole = true;
        } else {
            options.Error = QStringLiteral("Unknown argument: ") + arg;
            return options;
        }
    }
    return options;
}

// Flushes after each line, so that output sent to a pipe or a file keeps its order against the
// complaints on standard error and a reader sees it at once.
void Say(const QString &line)
{
    std::printf("%s\n", qPrintable(ShownText(line)));
    std::fflush(stdout);
}

void Complain(const QString &line)
{
    std::fprintf(stderr, "%s\n", qPrintable(ShownText(line)));
}

// One verb's use of the watcher's engine: it runs the engine's transfers and waits on its
// signals until a step is done. Local copies go to a folder of the verb's own, never the
// program's, so a verb can run beside a managing watcher in the same folder.
class Session {
public:
    // Connects the engine's signals before any verb can start work, so no halt or result passes
    // unheard. Halts, drained queues, new views and action progress all lead to Wake, which tests
    // whether the current step is done.
    explicit Session(const QString &folder) : Watcher(folder)
    {
        // Only errors get through, since a verb's output is its result; the engine's routine
        // events are dropped here.
        QObject::connect(&Watcher, &QueueWatcher::Event, [](const FarmEvent &event) {
            if (event.Level == Severity::Error && ShownAsLine(event))
                Complain(EventLine(event));
        });
        QObject::connect(&Watcher, &QueueWatcher::TransferLine, [](const TransferLogLine &line) {
            if (line.Level == Severity::Error)
                Complain(line.Text);
        });
        QObject::connect(&Watcher, &QueueWatcher::TransferHalted, [this](const TransferHalt &halt) {
            // Kept for the life of the session and not cleared: Run returns false at once on later
            // calls, even if the halt came between two steps.
            Halt = halt;
            Wake();
        });
        QObject::connect(&Watcher, &QueueWatcher::Drained, [this] { Wake(); });
        QObject::connect(&Watcher, &QueueWatcher::Updated, [this] { Wake(); });
        QObject::connect(&Watcher, &QueueWatcher::ActionsProgressed, [this] { Wake(); });
        Watcher.SetManaging(false); // a verb never uploads the queue files
    }

    // The server folder under which DownloadSteps and PurgeSteps build their remote paths.
    QString Root() const { return Watcher.CurrentSettings().ftpSubDirectory; }

    // Waits until done holds; false when the transfer queue halted first. Every halt ends
    // the verb, so a halted queue is never waited on again.
    bool Run(const std::function<bool()> &done)
    {
        // Set before the test below and before the loop starts, because the call that Wake queues
        // evaluates it.
        Until = done;
        // A step that is already done, or a halt that already came, must not enter the loop: there
        // might be no further signal to end it.
        if (!Halt && !Until()) {
            QEventLoop loop;
            // Tells Wake that there is a loop to end. It points to a local, so it is reset as soon
            // as exec returns.
            Waiting = &loop;
            Watcher.RunTransfers(kTickMs);
            loop.exec();
            Waiting = nullptr;
        }
        // The callers' functions hold references to their own local variables, so none may stay
        // behind after the step.
        Until = {};
        // A halt wins even if the step's condition also holds by now; the verb then ends as
        // failed.
        if (!Halt)
            return true;
        Complain(QStringLiteral("FTP error: ") + Halt->Status + u' ' + Halt->Detail
                 + (Halt->Cause.isEmpty() ? QString() : QStringLiteral(" (") + Halt->Cause + u')'));
        return false;
    }

    // Runs one piece of the engine's server work to its result; none when it failed.
    template <class T>
    std::optional<T> Await(const std::function<void(QObject *context, WorkDone<T> done)> &start)
    {
        QObject context;
        // Two levels, because two things can be unknown: the outer optional is empty until the
        // engine has answered, the inner one is empty when the answer is a failure. With a single
        // level a failed piece of work would look like one still running, and the wait would not
        // end.
        std::optional<std::optional<T>> result;
        start(&context, [this, &result](std::optional<T> value) {
            result = std::move(value);
            Wake();
        });
        // False means that the queue halted before an answer came. Run has already told the user
        // why.
        if (!Run([&] { return result.has_value(); }))
            return std::nullopt;
        // A failed answer leaves here as an empty optional, just as a halt does, so callers need a
        // single test.
        return *result;
    }

    std::optional<SceneValues> SceneInfo(const QString &scene)
    {
        return Await<SceneValues>([&](QObject *context, WorkDone<SceneValues> done) { Watcher.Server().SceneInfo(scene, context, std::move(done)); });
    }

    // The lines of a maintenance action, built from the server's listings as the dialogs do.
    std::optional<ActionPlan> ActionList(const QList<ListingStep> &steps)
    {
        return Await<ActionPlan>([&](QObject *context, WorkDone<ActionPlan> done) { Watcher.Server().PlanActions(steps, context, std::move(done)); });
    }

    // The queue options ("--onsite", "--offsite") whose file on the server holds an entry
    // of scene; none when they could not be read.
    std::optional<QStringList> QueuesHolding(const QString &scene)
    {
        // Keeps "could not be read" (no value) apart from "held by neither queue" (an empty list).
        // Purge depends on it: the first must stop the deletion, the second allows it.
        const std::optional<QueuesWithScene> held = Await<QueuesWithScene>(
            [&](QObject *context, WorkDone<QueuesWithScene> done) { Watcher.Server().FindQueuesHolding(scene, context, std::move(done)); });
        if (!held)
            return std::nullopt;
        QStringList queues;
        if (held->Onsite)
            queues << QStringLiteral("--onsite");
        if (held->Offsite)
            queues << QStringLiteral("--offsite");
        return queues;
    }

    // Public because the verbs use the engine directly, for its settings, its server work and
    // their own connections to its signals.
    QueueWatcher Watcher;

private:
    // Looks once the signal's other receivers have run: the step's own receiver may be the
    // one that makes it done.
    void Wake()
    {
        // Nothing to end when no step is waiting: Run tests its condition itself before it enters
        // the loop.
        if (!Waiting)
            return;
        // The constructor's connections come before those a verb makes later, so on
        // ActionsProgressed this runs before RunShown's receiver has stored the new progress.
        // Testing at once would see the old numbers, and after the last signal the loop would
        // never end. The loop is the call's context object, so a call still queued when the loop
        // is destroyed is dropped with it.
        QMetaObject::invokeMethod(Waiting, [this] {
            if (Waiting && (Halt || Until()))
                Waiting->quit();
        }, Qt::QueuedConnection);
    }

    // The condition of the step being waited for; empty outside Run.
    std::function<bool()> Until;
    QEventLoop *Waiting = nullptr;
    std::optional<TransferHalt> Halt;
};

// A scene name from the command line becomes part of remote paths and of local file names.
bool PlainScene(const QString &scene)
{
    // Two separate rules: first whether the name can stand in a record, then whether it is a bare
    // file name without a path. The first failure is the one reported.
    if (const QString problem = RecordNameProblem(scene); !problem.isEmpty()) {
        Complain(QStringLiteral("ERROR: The scene's name ") + problem + QStringLiteral(": \"") + ShownName(scene) + u'"');
        return false;
    }
    if (IsPlainFileName(scene))
        return true;
    Complain(QStringLiteral("ERROR: \"") + scene + QStringLiteral("\" is not a plain scene file name"));
    return false;
}

// Appends the records to the request file of the given queue in the watch folder. Done means that
// they are written, not that the queue has changed; that waits for a managing watcher's pass.
CommandStatus Record(Session &session, Queue queue, const QList<EditRecord> &records)
{
    const QString file = session.Watcher.WatchFile(NamesOf(queue).Requests);
    // Checked before writing, so that a wrong setting is reported as bad input and not as a failed
    // write.
    if (!session.Watcher.WatchFolderFound()) {
        Complain(QStringLiteral("Watch Folder not found: ") + session.Watcher.CurrentSettings().WatchFolder);
        return CommandStatus::BadInput;
    }
    if (!AppendRecords(file, records, false)) {
        Complain(QStringLiteral("ERROR: Could not write the record into ") + file);
        return CommandStatus::Failed;
    }
    Say(QStringLiteral("Recorded in ") + file + QStringLiteral(": ") + RecordLines(records).join(u' '));
    Say(QStringLiteral("A managing watcher's next pass applies it."));
    return CommandStatus::Done;
}

std::optional<Queue> ChosenQueue(const Options &options)
{
    // Equal flags cover both mistakes with one test: neither option given, or both at once.
    if (options.Onsite == options.Offsite) {
        Complain(options.Verb + QStringLiteral(" needs --onsite or --offsite"));
        return std::nullopt;
    }
    return options.Onsite ? Queue::Onsite : Queue::Offsite;
}

// Checks what was typed first, asks the server only for what is missing, then records. With both
// --content and --groups given it makes no request for the scene's values.
CommandStatus Add(Session &session, const Options &options)
{
    const std::optional<Queue> queue = ChosenQueue(options);
    if (!queue)
        return CommandStatus::BadInput;
    const auto value = [&](const char *name) {
        const auto found = options.Named.find(QString::fromLatin1(name));
        return found == options.Named.end() ? std::optional<QString>() : std::optional<QString>(found->second);
    };
    // Both are checked, so a user who got both wrong hears of both, as in the dialog.
    const QString first = FrameNumberMessage(QStringLiteral("First Frame"), value("--first").value_or(QString()));
    const QString last = FrameNumberMessage(QStringLiteral("Last Frame"), value("--last").value_or(QString()));
    // The loop prints each message that is not empty; the test after it then refuses the verb if
    // there was at least one.
    for (const QString &message : {first, last}) {
        if (!message.isEmpty())
            Complain(message);
    }
    if (!first.isEmpty() || !last.isEmpty())
        return CommandStatus::BadInput;
    const QString scene = options.Values[0];
    std::optional<QString> content = value("--content");
    std::optional<QString> groups = value("--groups");
    // One missing value is enough to read the scene. value_or then fills only the gap, so an
    // option given as empty text stays empty and is not replaced by the scene's own.
    if (!content || !groups) {
        const std::optional<SceneValues> info = session.SceneInfo(scene);
        if (!info) {
            Complain(QStringLiteral("Could not read ") + scene + QStringLiteral(" from the server: give --content and --groups"));
            return CommandStatus::Failed;
        }
        content = content.value_or(info->Content);
        groups = groups.value_or(info->Groups);
    }
    // Dereferencing --first and --last relies on the check above: a missing option was tested as
    // empty text, which FrameNumberMessage has to refuse.
    return Record(session, *queue,
                  {EditRecord::Add(scene, TrimLow(*content), TrimLow(*value("--first")), TrimLow(*value("--last")), TrimLow(*groups))});
}

CommandStatus ShowQueue(Session &session)
{
    std::optional<QueueView> shown;
    // Connected before Poll, so that the view it leads to cannot be missed. A later view replaces
    // an earlier one.
    QObject::connect(&session.Watcher, &QueueWatcher::Updated, [&](const QueueView &view) { shown = view; });
    session.Watcher.Poll();
    // A first view may come while transfers are still under way, so the wait also asks for an idle
    // engine; the grid printed is the last one received.
    if (!session.Run([&] { return shown && session.Watcher.IsIdle(); }))
        return CommandStatus::Failed;
    PrintGrid(*shown);
    return CommandStatus::Done;
}

CommandStatus ShowNodes(Session &session)
{
    const std::optional<QStringList> lines = session.Await<QStringList>(
        [&](QObject *context, WorkDone<QStringList> done) { session.Watcher.Server().NodesView(context, std::move(done)); });
    if (!lines) {
        Complain(QStringLiteral("Could not read ") + QString::fromLatin1(kNodesViewName)
                 + QStringLiteral(" from the server: a managing watcher publishes it at each pass"));
        return CommandStatus::Failed;
    }
    Say(QStringLiteral("Nodes:"));
    for (const QString &line : *lines)
        Say(line);
    return CommandStatus::Done;
}

// "2:05:09", and "0:05:09" under an hour: the hours always, so that the column lines up.
QString WallText(qint64 seconds)
{
    // Under an hour the hours are added by hand: a ClockText of "5:09" is padded to "05:09" and
    // becomes "0:05:09". From 3600 seconds on ClockText is used as it stands.
    return seconds >= 3600 ? ClockText(seconds) : QStringLiteral("0:") + ClockText(seconds).rightJustified(5, u'0');
}

QString HistoryTime(const QDateTime &when)
{
    return when.isValid() ? DateTimeText(when.toLocalTime()) : QStringLiteral("-");
}

// Needs no server: the history is beside the managing watcher, in this folder.
CommandStatus ShowHistory(const Options &options)
{
    // Stays invalid without --since, and is handed to ReadHistory that way.
    QDateTime since;
    if (const auto given = options.Named.find(QStringLiteral("--since")); given != options.Named.end()) {
        const QDate day = QDate::fromString(given->second, Qt::ISODate);
        if (!day.isValid()) {
            Complain(QStringLiteral("--since takes a date as 2027-01-31, not \"") + ShownText(given->second) + u'"');
            return CommandStatus::BadInput;
        }
        // The day starts at midnight local time, in keeping with HistoryTime, which prints local
        // times too.
        since = day.startOfDay();
    }
    const ProgramFolderChoice folder = ProgramFolder();
    if (!folder.Problem.isEmpty()) {
        Complain(folder.Problem);
        return CommandStatus::BadInput;
    }
    const QString file = JoinLocal(folder.Path, QString::fromLatin1(kHistoryFileName));
    constexpr qsizetype kPrintedMost = 100000;
    const QList<SceneRecord> records = ReadHistory(file, since, kPrintedMost);
    Say(QStringLiteral("Scene | Queue | Queued | First frame | Last frame | Wall time | Frames | Frames per hour | Requeued | Given up | Nodes"));
    for (const SceneRecord &r : records) {
        QStringList nodes;
        for (const NodeShare &n : r.Nodes)
            nodes << QStringLiteral("%1 %2 frames %3 s each").arg(ShownText(n.Node)).arg(n.Frames).arg(n.SecondsPerFrame, 0, 'f', 1);
        // A scene can lack a rate, which prints as "-" so that the row keeps its number of
        // columns.
        const std::optional<double> rate = r.FramesPerHour();
        Say(QStringList{ShownText(r.Scene), QueueName(r.In), HistoryTime(r.Queued),
                        HistoryTime(r.FirstFrame), HistoryTime(r.LastFrame), WallText(r.WallSeconds()), QString::number(r.Frames()),
                        rate ? QString::number(*rate, 'f', 0) : QStringLiteral("-"), QString::number(r.Requeued),
                        QString::number(r.GivenUp), nodes.join(QStringLiteral(", "))}
                .join(QStringLiteral(" | ")));
    }
    // An empty list has two causes: the file is there but holds nothing for the time asked, or
    // there is no history file yet. The second message names the path, which helps when the
    // program folder is not the expected one.
    if (records.isEmpty())
        Say(QFile::exists(file) ? QStringLiteral("No scene finished in that time.") : QStringLiteral("No scene has finished yet: no ") + file);
    return CommandStatus::Done;
}

CommandStatus CheckGaps(Session &session, const Options &options)
{
    const QString scene = options.Values[0];
    // A missing whole frame says nothing of which segment's tile is missing.
    if (options.Whole && options.Requeue) {
        // Refused before the server is asked, so the wrong combination costs no listing.
        Complain(QStringLiteral("--requeue queues a segment scene's own frames: check its tiles, without --whole"));
        return CommandStatus::Failed;
    }
    const GapImages images = options.Whole ? GapImages::WholeFrames : GapImages::OfTheScene;
    const std::optional<GapCheck> checked = session.Await<GapCheck>([&](QObject *context, WorkDone<GapCheck> done) {
        session.Watcher.Server().CheckGaps(scene, images, context, std::move(done));
    });
    if (!checked)
        return CommandStatus::Failed;
    const GapCheck &gaps = *checked;
    // Finding no frames is an answer, not a failure, and must be handled before first() and last()
    // are called on the list.
    if (gaps.Found.isEmpty()) {
        Say(QString::fromLatin1(kNoFramesFound));
        return CommandStatus::Done;
    }
    Say(QStringLiteral("Frame Range: %1 through %2").arg(gaps.Found.first()).arg(gaps.Found.last()));
    if (gaps.Missing.isEmpty()) {
        Say(QString::fromLatin1(kNoGapsDetected));
        return CommandStatus::Done;
    }
    Say(QString::number(FrameCount(gaps.Missing)) + QStringLiteral(" frames were missing: ") + RangeTexts(gaps.Missing).join(QStringLiteral(", ")));
    // Gaps alone still end as Done: a script has to read the text, not the status, to learn that
    // frames are missing.
    if (!options.Requeue)
        return CommandStatus::Done;
    const std::optional<SceneValues> info = session.SceneInfo(scene);
    if (!info) {
        Complain(QStringLiteral("Could not read ") + scene + QStringLiteral(" from the server"));
        return CommandStatus::Failed;
    }
    // The queue comes from the scene's own values, so --onsite and --offsite have no effect on
    // this verb. The added entries come first and the move to the top last, all in one append, so
    // that the move follows the entries it is meant for.
    return Record(session, info->In(),
                  AddRecords(scene, info->Content, info->Groups, gaps.Missing) << EditRecord::Top(scene));
}

// Runs the plan's transfers to their end, shown as they go (progress_line.h); false when
// the session ended first.
bool RunShown(Session &session, const ActionPlan &plan, const QString &verb, ActionsProgress &progress)
{
    ProgressLine shown(verb, stdout, IsTerminal(stdout));
    // Connected before Perform, so that the first report is not missed. The copy in progress is
    // what the wait below tests and what the caller reads afterwards.
    const QMetaObject::Connection connection = QObject::connect(&session.Watcher, &QueueWatcher::ActionsProgressed, [&](const ActionsProgress &now) {
        progress = now;
        shown.Show(now.Done, now.Total, now.Bytes);
    });
    session.Watcher.Perform(plan);
    const bool finished = session.Run([&] { return progress.Finished(); });
    // The receiver refers to shown and to the caller's progress, and neither may be touched once
    // this function and its caller are done.
    QObject::disconnect(connection);
    shown.Finish();
    // True only says that the work ran to its end. Files the server refused are counted in
    // progress.Refused, which callers must check as well.
    return finished;
}

CommandStatus Download(Session &session, const Options &options)
{
    const QString scene = options.Values[0];
    const QString destination = QDir(options.Values[1]).absolutePath();
    // The folders are made before the server is asked, so a destination that cannot be written
    // fails early. mkpath also succeeds for folders that exist, so a download can be repeated into
    // the same place.
    for (const char *kind : {"root", "rgb", "alpha"}) {
        if (!QDir().mkpath(JoinLocal(destination, LocalOutputFolder(scene, QString::fromLatin1(kind))))) {
            Complain(QStringLiteral("Could not create folders in ") + destination);
            return CommandStatus::Failed;
        }
    }
    const std::optional<ActionPlan> plan = session.ActionList(DownloadSteps(session.Root(), scene, destination, options.Tiles));
    if (!plan)
        return CommandStatus::Failed;
    for (const QString &note : plan->Notes)
        Say(note);
    ActionsProgress progress;
    const bool finished = RunShown(session, *plan, QStringLiteral("Downloaded"), progress);
    // A refused file does not stop the others: the run can finish and still count as failed, and
    // what did arrive is left in place.
    if (!finished || progress.Refused > 0) {
        Complain(QStringLiteral("Some files were not downloaded."));
        return CommandStatus::Failed;
    }
    Say(QStringLiteral("Downloaded ") + scene + QStringLiteral(" into ") + destination);
    return CommandStatus::Done;
}

CommandStatus Purge(Session &session, const Options &options)
{
    const std::optional<ActionPlan> plan = session.ActionList(PurgeSteps(session.Root(), options.Values[0]));
    if (!plan)
        return CommandStatus::Failed;
    // Printed with and without --yes, so a real purge shows the same kind of list as the trial
    // run. The plan printed is the very one carried out below.
    for (const QString &line : plan->Lines())
        Say(line);
    if (!options.Yes) {
        Say(QStringLiteral("Nothing deleted: add --yes to delete the above."));
        return CommandStatus::Done;
    }
    // Nodes would go on asking for the files of an entry still queued: it goes first.
    const std::optional<QStringList> queues = session.QueuesHolding(options.Values[0]);
    // Not knowing whether the scene is queued is treated as a reason to stop, before anything is
    // deleted.
    if (!queues)
        return CommandStatus::Failed;
    if (!queues->isEmpty()) {
        Complain(QStringLiteral("ERROR: ") + options.Values[0] + QStringLiteral(" is still queued; nothing deleted. Remove it first:"));
        for (const QString &queue : *queues)
            Complain(QStringLiteral("  starvane-watcher --remove ") + options.Values[0] + u' ' + queue);
        Complain(QStringLiteral("and purge it once the managing watcher has applied the removal."));
        return CommandStatus::Failed;
    }
    ActionsProgress progress;
    // The order of the two tests matters: RunShown fills progress, so Refused has a meaning only
    // after it has returned.
    if (!RunShown(session, *plan, QStringLiteral("Deleted"), progress) || progress.Refused > 0)
        return CommandStatus::Failed;
    Say(QStringLiteral("Purged ") + options.Values[0]);
    return CommandStatus::Done;
}

} // namespace

// Anything other than the two window options makes the line a command, even a misspelt word, so
// that RunCommand can complain about it. "--headless --queue" is a command too, and Parse then
// refuses --headless as unknown. An empty line is none.
bool IsCommand(const QStringList &arguments)
{
    return std::any_of(arguments.begin(), arguments.end(),
                       [](const QString &arg) {
                           return arg != u"--headless" && arg != u"--verbose";
                       });
}

void PrintGrid(const QueueView &view)
{
    for (const QStringList &line : QueueGrid(view.Rows))
        std::printf("%s\n", qPrintable(ShownText(line.join(QStringLiteral(" | ")))));
    // Without node information the heading is left out as well, so a missing list does not look
    // like a farm without nodes.
    if (view.Nodes) {
        std::printf("Nodes:\n");
        for (const NodeView &node : *view.Nodes)
            std::printf("%s\n", qPrintable(ShownText(NodeLine(node))));
    }
    std::fflush(stdout);
}

// The order of the branches matters: verbs that need no server connection settings come before the
// Session, so they work in a folder without usable settings.
CommandStatus RunCommand(const QStringList &arguments)
{
    const Options options = Parse(arguments);
    if (!options.Error.isEmpty() || options.Verb.isEmpty()) {
        Complain(options.Error.isEmpty() ? QStringLiteral("No verb given") : options.Error);
        std::fputs(kUsage, stderr);
        return CommandStatus::BadInput;
    }
    if (options.Verb == u"--help") {
        std::fputs(kUsage, stdout);
        return CommandStatus::Done;
    }
#ifdef Q_OS_WIN
    if (options.Verb == u"--stop")
        return SendStopRequest(QStringLiteral("Starvane: Watcher")) == 0 ? CommandStatus::Done : CommandStatus::Failed;
#endif
    // For each verb that takes values the first one is the scene, so a single check covers them
    // all before a name reaches a path or a record.
    if (!options.Values.isEmpty() && !PlainScene(options.Values[0]))
        return CommandStatus::BadInput;
    if (options.Verb == u"--history")
        return ShowHistory(options);
    // Declared before the session so that it is destroyed after it: the engine is gone before its
    // folder is deleted.
    QTemporaryDir folder;
    Session session(folder.path());
    if (const QString problem = session.Watcher.CurrentSettings().StartProblems(); !problem.isEmpty()) {
        Complain(problem.trimmed() + QStringLiteral(" Fix it in ") + QString::fromLatin1(kSettingsFileName)
                 + QStringLiteral(" in this folder, or with the node's settings dialog."));
        return CommandStatus::BadInput;
    }
    if (options.Verb == u"--add")
        return Add(session, options);
    if (const std::optional<EditRecord> record = SceneVerbRecord(options)) {
        const std::optional<Queue> queue = ChosenQueue(options);
        if (!queue)
            return CommandStatus::BadInput;
        return Record(session, *queue, {*record});
    }
    if (options.Verb == u"--queue")
        return ShowQueue(session);
    if (options.Verb == u"--nodes")
        return ShowNodes(session);
    if (options.Verb == u"--gap-check")
        return CheckGaps(session, options);
    if (options.Verb == u"--download")
        return Download(session, options);
    // Reached only by --purge, the one verb in the table left without a test of its own.
    return Purge(session, options);
}

} // namespace starvane
