/*
 * Turns a node's status into an ini file and back. Writing fills a fresh IniFile from the whole
 * status and saves it at the end, with the single values in one section and each list entry in a
 * numbered section of its own. Reading takes the same keys, refuses the file when its name, state,
 * counter or instance does not hold up, and otherwise drops only the parts that make no sense.
 * Both sides rely on the same state table, section names and list limits, so a change to one side
 * has to be made on the other. The remaining functions make the instance and the file names that
 * keep runs apart.
 */
#include "core/node_status.h"

#include "core/ini_file.h"

#include <QRandomGenerator>
#include <QRegularExpression>

#include <algorithm>
#include <array>
#include <utility>

namespace starvane {

namespace {

constexpr char kSection[] = "Node";

// One table serves both directions, and its order is the one NodeStates gives out. A state missing
// here would be written as an empty name, and ReadNodeStatus would then refuse the file.
constexpr std::array<std::pair<NodeState, const char *>, 7> kStateNames = {{
    {NodeState::Idle, "idle"},
    {NodeState::Fetching, "fetching"},
    {NodeState::Rendering, "rendering"},
    {NodeState::Uploading, "uploading"},
    {NodeState::Stopping, "stopping"},
    {NodeState::Stopped, "stopped"},
    {NodeState::Error, "error"},
}};

// The match is exact, letter case included: "Idle" names no state.
std::optional<NodeState> StateNamed(const QString &name)
{
    for (const auto &[state, text] : kStateNames) {
        if (name == QLatin1String(text))
            return state;
    }
    return std::nullopt;
}

// Blanks around the number are allowed. An empty text, other characters or a value beyond 64 bits
// give none, which is how a key written as "" comes back as unset.
std::optional<qint64> Whole(const QString &text)
{
    bool ok = false;
    const qint64 value = text.trimmed().toLongLong(&ok);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

// None (an older node's file) or the digits a node makes.
bool IsInstance(const QString &text)
{
    // The length comes from kInstanceLength, so the pattern keeps in step with NewNodeInstance.
    // Upper-case digits do not pass.
    static const QRegularExpression digits(QStringLiteral("^[0-9a-f]{%1}$").arg(NodeStatus::kInstanceLength));
    return text.isEmpty() || digits.match(text).hasMatch();
}

QString GivenUpSection(int n)
{
    return QStringLiteral("GivenUp") + QString::number(n);
}

QString KeptOffSection(int n)
{
    return QStringLiteral("KeptOff") + QString::number(n);
}

QString Text(std::optional<qint64> value)
{
    return value ? QString::number(*value) : QString();
}

} // namespace

QList<NodeState> NodeStates()
{
    QList<NodeState> states;
    for (const auto &[state, text] : kStateNames)
        states << state;
    return states;
}

QString NodeStateName(NodeState state)
{
    for (const auto &[each, text] : kStateNames) {
        if (each == state)
            return QString::fromLatin1(text);
    }
    return {};
}

bool WriteNodeStatus(const QString &path, const NodeStatus &status)
{
    const QString s = QString::fromLatin1(kSection);
    IniFile ini;
    ini.WriteString(s, "Name", status.Name);
    ini.WriteString(s, "Instance", status.Instance);
    ini.WriteString(s, "Version", status.Version);
    ini.WriteString(s, "Groups", status.Groups);
    ini.WriteBool(s, "Onsite", status.Onsite);
    ini.WriteBool(s, "Offsite", status.Offsite);
    ini.WriteString(s, "State", NodeStateName(status.State));
    ini.WriteString(s, "Error", status.Error);
    ini.WriteString(s, "Scene", status.Scene);
    // Without a batch both keys are still written, as empty texts that Whole reads back as none.
    ini.WriteString(s, "BatchFirst", status.Batch ? QString::number(status.Batch->First) : QString());
    ini.WriteString(s, "BatchLast", status.Batch ? QString::number(status.Batch->Last) : QString());
    // Only while one is held: the status files of nodes that ask no watcher stay as they were.
    if (status.Next) {
        ini.WriteString(s, "NextFirst", QString::number(status.Next->First));
        ini.WriteString(s, "NextLast", QString::number(status.Next->Last));
        // Only when it is another scene's: the first scene of the entry that follows.
        if (!status.NextScene.isEmpty() && status.NextScene != status.Scene)
            ini.WriteString(s, "NextScene", status.NextScene);
    }
    ini.WriteString(s, "RenderingFrame", Text(status.RenderingFrame));
    ini.WriteString(s, "FreeBytes", Text(status.FreeBytes));
    ini.WriteInteger(s, "CheckInterval", status.CheckInterval);
    // The counter is written as given, so the caller has to raise it before each write.
    ini.WriteString(s, "Counter", QString::number(status.Counter));
    if (!status.SessionRefused.isEmpty())
        ini.WriteString(s, "SessionRefused", status.SessionRefused);
    int n = 0;
    // The lists are cut from the front, which keeps the latest entries: of 23 give-ups, mid(3)
    // skips the oldest three and the other 20 become GivenUp1 to GivenUp20. The max holds the
    // start at 0 for a shorter list.
    for (const GivenUpFrames &given : status.GivenUp.mid(std::max<qsizetype>(0, status.GivenUp.size() - NodeStatus::kMaxGivenUp))) {
        const QString g = GivenUpSection(++n);
        ini.WriteString(g, "Id", QString::number(given.Id));
        ini.WriteString(g, "Scene", given.Scene);
        ini.WriteString(g, "First", QString::number(given.Frames.First));
        ini.WriteString(g, "Last", QString::number(given.Frames.Last));
        ini.WriteString(g, "Reason", given.Reason);
    }
    n = 0;
    // Numbering starts at 1 and has no gaps, because the reader stops at the first number it
    // cannot use.
    for (const RenderedTotal &total : status.Rendered.mid(std::max<qsizetype>(0, status.Rendered.size() - NodeStatus::kMaxRendered))) {
        const QString r = QStringLiteral("Rendered") + QString::number(++n);
        ini.WriteString(r, "Scene", total.Scene);
        ini.WriteString(r, "Frames", QString::number(total.Frames));
        ini.WriteString(r, "Seconds", QString::number(total.Seconds));
    }
    n = 0;
    for (const QString &scene : status.KeptOff.mid(std::max<qsizetype>(0, status.KeptOff.size() - NodeStatus::kMaxKeptOff)))
        ini.WriteString(KeptOffSection(++n), "Scene", scene);
    return ini.Save(path);
}

std::optional<NodeStatus> ReadNodeStatus(const QString &path)
{
    IniFile ini;
    if (!ini.Load(path))
        return std::nullopt;
    const QString s = QString::fromLatin1(kSection);
    NodeStatus status;
    status.Name = ini.ReadString(s, "Name", {});
    const std::optional<NodeState> state = StateNamed(ini.ReadString(s, "State", {}));
    const std::optional<qint64> counter = Whole(ini.ReadString(s, "Counter", {}));
    status.Instance = ini.ReadString(s, "Instance", {});
    // These four decide whether this is a status file at all, so they are checked before the rest
    // is read. An empty instance passes.
    if (status.Name.isEmpty() || !state || !counter || !IsInstance(status.Instance))
        return std::nullopt;
    status.State = *state;
    status.Counter = *counter;
    status.Version = ini.ReadString(s, "Version", {});
    status.Groups = ini.ReadString(s, "Groups", {});
    // A missing key counts as false, so a file with neither key describes a node that takes no
    // queue.
    status.Onsite = ini.ReadBool(s, "Onsite", false);
    status.Offsite = ini.ReadBool(s, "Offsite", false);
    status.Error = ini.ReadString(s, "Error", {});
    status.Scene = ini.ReadString(s, "Scene", {});
    const std::optional<qint64> first = Whole(ini.ReadString(s, "BatchFirst", {}));
    const std::optional<qint64> last = Whole(ini.ReadString(s, "BatchLast", {}));
    // Half a span or a reversed one, such as 20 to 10, counts as no batch, while the rest of the
    // status still stands.
    if (first && last && *first <= *last)
        status.Batch = FrameSpan{*first, *last};
    const std::optional<qint64> nextFirst = Whole(ini.ReadString(s, "NextFirst", {}));
    const std::optional<qint64> nextLast = Whole(ini.ReadString(s, "NextLast", {}));
    if (nextFirst && nextLast && *nextFirst <= *nextLast)
        status.Next = FrameSpan{*nextFirst, *nextLast};
    // The writer leaves this key out when the next batch is of the same scene, so a NextScene
    // equal to Scene comes back as "" and SceneOfNext falls back on Scene. Without a next batch
    // the key is ignored.
    if (status.Next)
        status.NextScene = ini.ReadString(s, "NextScene", {});
    status.RenderingFrame = Whole(ini.ReadString(s, "RenderingFrame", {}));
    status.FreeBytes = Whole(ini.ReadString(s, "FreeBytes", {}));
    status.CheckInterval = ini.ReadInteger(s, "CheckInterval", 0);
    status.SessionRefused = ini.ReadString(s, "SessionRefused", {});
    // Bounded by the program's own limit, never by the file.
    for (int n = 1; n <= NodeStatus::kMaxGivenUp && ini.SectionExists(GivenUpSection(n)); ++n) {
        const QString g = GivenUpSection(n);
        const std::optional<qint64> id = Whole(ini.ReadString(g, "Id", {}));
        const std::optional<qint64> givenFirst = Whole(ini.ReadString(g, "First", {}));
        const std::optional<qint64> givenLast = Whole(ini.ReadString(g, "Last", {}));
        const QString scene = ini.ReadString(g, "Scene", {});
        // A broken give-up is skipped and the loop goes on: with GivenUp2 unusable, GivenUp3 is
        // still read.
        if (id && givenFirst && givenLast && *givenFirst <= *givenLast && !scene.isEmpty())
            status.GivenUp << GivenUpFrames{*id, scene, FrameSpan{*givenFirst, *givenLast}, ini.ReadString(g, "Reason", {})};
    }
    for (int n = 1; n <= NodeStatus::kMaxRendered; ++n) {
        const QString r = QStringLiteral("Rendered") + QString::number(n);
        const QString scene = ini.ReadString(r, "Scene", {});
        const std::optional<qint64> frames = Whole(ini.ReadString(r, "Frames", {}));
        const std::optional<qint64> seconds = Whole(ini.ReadString(r, "Seconds", {}));
        // Unlike the give-ups, the first unusable section ends this list. A section that is not
        // there reads as an empty scene, so this is also the normal way out.
        if (scene.isEmpty() || !frames || !seconds)
            break;
        status.Rendered << RenderedTotal{scene, *frames, *seconds};
    }
    for (int n = 1; n <= NodeStatus::kMaxKeptOff; ++n) {
        const QString scene = ini.ReadString(KeptOffSection(n), "Scene", {});
        // An empty scene marks the end here too, and entries after a gap are not read.
        if (scene.isEmpty())
            break;
        status.KeptOff << scene;
    }
    return status;
}

QString NewNodeInstance()
{
    // 64 random bits take at most 16 hex digits, and filling with zeros keeps the length fixed:
    // 255 becomes "00000000000000ff". IsInstance would refuse a shorter text.
    return QStringLiteral("%1").arg(QRandomGenerator::system()->generate64(), NodeStatus::kInstanceLength, 16, QChar(u'0'));
}

QString NodeStatusFileName(const QString &name, const QString &instance)
{
    return instance.isEmpty() ? name + QStringLiteral(".ini") : name + u'.' + instance + QStringLiteral(".ini");
}

QString NodeStatusPath(const QString &remoteRoot, const QString &name, const QString &instance)
{
    // The root has to come without a closing slash, as one is added here: "/repo" and "node1" with
    // no instance give "/repo/0_oru_nodes/node1.ini".
    return remoteRoot + u'/' + QString::fromLatin1(kNodesFolder) + u'/' + NodeStatusFileName(name, instance);
}

QString SharedNameMarker(const QString &name)
{
    // The marker holds no instance, so every run under one name looks for the same file, such as
    // "node1.shared".
    return name + QString::fromLatin1(kSharedNameSuffix);
}

} // namespace starvane
