/*
 * Keeps an INI ledger of queued scenes and compares each claimed-out scene with the images that
 * really arrived. Observe opens or finishes sections from the queue, NextDue picks one that has
 * been finished long enough, and Judge sorts its missing frames into requeued and given up, then
 * erases the section or sets it waiting again. The three meet in the key FinishedAt, where 0 means
 * not finished. Their edits go to the shared Ini object, and Save writes it to the ledger's file.
 */
#include "watcher/completion_check_unit.h"

#include "core/ftp_reply.h"
#include "core/naming_unit.h"
#include "core/text_unit.h"
#include "watcher/listing_unit.h"

#include <QMap>
#include <algorithm>

namespace starvane {

namespace {

// The queue is part of the section name, so a scene of the same name in both queues has two
// independent sections. Neither prefix begins with the other, which lets startsWith tell them
// apart.
constexpr char kOnsitePrefix[] = "onsite ";
constexpr char kOffsitePrefix[] = "offsite ";
// A frame given up and already reported counts one past the limit.
constexpr int kReported = CompletionLedger::kRequeueLimit + 1;

QString Num(qint64 value)
{
    return QString::number(value);
}

// The fallback covers text that is no whole number as well as a missing key. Judge passes 0 and -1
// for First and Last, so a section with neither is an empty range.
qint64 ReadWhole(const IniFile &ini, const QString &section, const char *key, qint64 fallback)
{
    bool ok = false;
    const qint64 value = ini.ReadString(section, key, {}).toLongLong(&ok);
    return ok ? value : fallback;
}

// "7:1 9:2": how often each frame was requeued.
QMap<qint64, int> ReadCounts(const QString &text)
{
    // An item without a colon or with a bad number is skipped, because value(1) of a short list is
    // empty text and fails to parse: "7:1 x 9:2" gives 7 and 9 only. For a frame listed twice the
    // later count wins.
    QMap<qint64, int> counts;
    for (const QString &item : text.split(u' ', Qt::SkipEmptyParts)) {
        const QStringList parts = item.split(u':');
        bool frameOk = false;
        bool countOk = false;
        const qint64 frame = parts.value(0).toLongLong(&frameOk);
        const int count = parts.value(1).toInt(&countOk);
        if (frameOk && countOk)
            counts.insert(frame, count);
    }
    return counts;
}

QString CountsText(const QMap<qint64, int> &counts)
{
    QStringList items;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        items << Num(it.key()) + u':' + QString::number(it.value());
    return items.join(u' ');
}

} // namespace

QList<QueuedScene> QueuedScenes(const IniFile &queue)
{
    QList<QueuedScene> scenes;
    // Sections are read from 1 upwards and the first number without a StartFrame ends the list: 1,
    // 2 and 4 give two scenes.
    for (int n = 1; queue.KeyExists(QString::number(n), QStringLiteral("StartFrame")); ++n) {
        const QString s = QString::number(n);
        QueuedScene scene;
        scene.Name = queue.ReadString(s, "SceneName", {});
        scene.Content = queue.ReadString(s, "SceneContentDir", {});
        scene.Groups = queue.ReadString(s, "Groups", "default");
        int start = 0;
        int end = 0;
        // An unusable entry is skipped without ending the scan. A range with start past end is
        // kept, as it tells Observe that nothing is left to claim.
        if (scene.Name.isEmpty() || !ParseInt(queue.ReadString(s, "StartFrame", {}), start)
            || !ParseInt(queue.ReadString(s, "EndFrame", {}), end))
            continue;
        scene.Start = start;
        scene.End = end;
        scenes << scene;
    }
    return scenes;
}

QSet<qint64> ArrivedFrames(const QString &listing, const QString &tag)
{
    QSet<qint64> frames;
    for (const QString &line : ListingLines(listing)) {
        const QString name = ListedFileName(line);
        // A size that is 0 or unreadable counts as not arrived, so the frame of an empty image is
        // requeued.
        if (name.isEmpty() || ListingSizeField(line).value_or(0) <= 0 || !name.contains(tag))
            continue;
        if (const std::optional<qint64> frame = FrameOfImage(name, {}))
            frames.insert(*frame);
    }
    return frames;
}

QString SegmentTag(const QString &sceneFile)
{
    const QString ending = QStringLiteral("_seg.lws");
    if (!sceneFile.endsWith(ending))
        return {};
    const QString stem = sceneFile.chopped(ending.size() - 1); // "shot_a1_"
    // The search starts at the second last character to pass over the closing underscore: in
    // "shot_a1_" it finds index 4, giving "_a1_". A stem such as "a1_" has no earlier underscore
    // and yields no tag.
    const qsizetype start = stem.lastIndexOf(u'_', stem.size() - 2);
    return start < 0 ? QString() : stem.mid(start);
}

QStringList RequeueRecords(const QString &scene, const QString &content, const QString &groups,
                           const QList<qint64> &frames)
{
    QStringList records;
    // The records form one flat list, six strings for an add and two for a top, so their order and
    // number matter. Frames 3, 4, 5 and 9 become the adds 3 to 5 and 9 to 9.
    for (const auto &[first, last] : FrameRuns(frames))
        records << QStringLiteral("add") << scene << content << Num(first) << Num(last) << groups;
    if (!records.isEmpty())
        records << QStringLiteral("top") << scene;
    return records;
}

QString MissingReportName(const QString &sceneFile)
{
    // Drops a four-character extension, so "shot.lws" gives "shot_missing.txt". The minimum is
    // needed because chopped must not be asked for more characters than the name has.
    return sceneFile.chopped(std::min<qsizetype>(4, sceneFile.size())) + QStringLiteral("_missing.txt");
}

CompletionLedger::CompletionLedger(const QString &file) : File(file), Ini(file) {}

bool CompletionLedger::Save() const
{
    return Ini.Save(File);
}

QString CompletionLedger::SectionOf(bool onsite, const QString &scene)
{
    return QString::fromLatin1(onsite ? kOnsitePrefix : kOffsitePrefix) + scene;
}

void CompletionLedger::Observe(bool onsite, const QList<QueuedScene> &scenes, qint64 now)
{
    // A scene can have several entries, for instance after a requeue. One entry with frames left
    // is enough to keep its section open, whatever the others say.
    QSet<QString> open;
    for (const QueuedScene &scene : scenes) {
        const QString section = SectionOf(onsite, scene.Name);
        if (scene.Start <= scene.End)
            open.insert(section);
        if (!Ini.SectionExists(section)) {
            if (scene.Start > scene.End)
                continue; // first seen finished: its range is not known
            Ini.WriteString(section, "First", Num(scene.Start));
            Ini.WriteString(section, "Last", Num(scene.End));
            Ini.WriteString(section, "Content", scene.Content);
            Ini.WriteString(section, "Groups", scene.Groups);
            Ini.WriteString(section, "FinishedAt", QStringLiteral("0"));
            continue;
        }
        if (scene.Start <= scene.End) {
            // Claiming moves an entry's start forward, so the range may only widen: after 1 to
            // 100, an entry of 41 to 100 leaves First at 1.
            Ini.WriteString(section, "First", Num(std::min(scene.Start, ReadWhole(Ini, section, "First", scene.Start))));
            Ini.WriteString(section, "Last", Num(std::max(scene.End, ReadWhole(Ini, section, "Last", scene.End))));
        }
    }
    // The list describes one queue only. Without this filter, observing one queue would finish all
    // the scenes of the other.
    const QString mine = QString::fromLatin1(onsite ? kOnsitePrefix : kOffsitePrefix);
    for (const QString &section : Ini.SectionNames()) {
        if (!section.startsWith(mine))
            continue;
        // The time is stamped only when it was 0, so repeated passes do not push the check back,
        // while a reopened scene loses its old time.
        if (open.contains(section))
            Ini.WriteString(section, "FinishedAt", QStringLiteral("0"));
        else if (ReadWhole(Ini, section, "FinishedAt", 0) == 0)
            Ini.WriteString(section, "FinishedAt", Num(now));
    }
}

std::optional<CompletionLedger::Due> CompletionLedger::NextDue(qint64 now, qint64 grace) const
{
    for (const QString &section : Ini.SectionNames()) {
        const qint64 finished = ReadWhole(Ini, section, "FinishedAt", 0);
        // Finished at 1000 with a grace of 600, a scene is first due at 1600. The same scene is
        // returned again until Judge or Observe changes its section.
        if (finished == 0 || now - finished < grace)
            continue;
        for (const bool onsite : {true, false}) {
            const QString prefix = QString::fromLatin1(onsite ? kOnsitePrefix : kOffsitePrefix);
            if (section.startsWith(prefix))
                return Due{onsite, section.mid(prefix.size())};
        }
    }
    return std::nullopt;
}

CompletionVerdict CompletionLedger::Judge(const Due &scene, const QSet<qint64> &arrived)
{
    const QString section = SectionOf(scene.Onsite, scene.Scene);
    CompletionVerdict verdict;
    verdict.Content = Ini.ReadString(section, "Content", {});
    verdict.Groups = Ini.ReadString(section, "Groups", "default");
    const qint64 first = ReadWhole(Ini, section, "First", 0);
    const qint64 last = ReadWhole(Ini, section, "Last", -1);
    QMap<qint64, int> counts = ReadCounts(Ini.ReadString(section, "Requeued", {}));
    for (qint64 frame = first; frame <= last; ++frame) {
        if (arrived.contains(frame))
            continue;
        // The index operator inserts 0 for a frame not counted yet, and the reference writes back
        // into the map. A frame missing at every check is requeued at the first two, enters
        // GivenUp at the third, and from then on appears in AllGivenUp alone.
        int &count = counts[frame];
        if (count < kRequeueLimit) {
            ++count;
            verdict.Requeue << frame;
            continue;
        }
        if (count == kRequeueLimit) {
            count = kReported;
            verdict.GivenUp << frame;
        }
        verdict.AllGivenUp << frame;
    }
    // The counts go with the section, so the same scene queued later starts afresh. The verdict is
    // then the only record of the frames given up.
    if (verdict.Requeue.isEmpty()) {
        Ini.EraseSection(section);
        return verdict;
    }
    Ini.WriteString(section, "Requeued", CountsText(counts));
    // Open again once the requeued records are applied; until then it waits anew.
    Ini.WriteString(section, "FinishedAt", QStringLiteral("0"));
    return verdict;
}

} // namespace starvane
