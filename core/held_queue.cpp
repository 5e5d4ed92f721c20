#include "core/held_queue.h"

#include "core/ini_file.h"
#include "core/naming.h"
#include "core/text.h"

#include <QFileInfo>

namespace starvane {

namespace {

constexpr char kAfterKey[] = "HeldAfter";
constexpr char kBeforeKey[] = "HeldBefore";
constexpr char kReleasedKey[] = "ReleasedBy";

} // namespace

bool HeldQueue::Load(const QString &path)
{
    Held.clear();
    Damage.clear();
    if (!QFileInfo::exists(path))
        return true;
    IniFile ini;
    if (!ini.Load(path)) {
        Damage = QStringLiteral("Could not read ") + path;
        return false;
    }
    if (!ini.SectionExists(QString::fromLatin1(kQueueHeader))) {
        Damage = QStringLiteral("The file of held scenes ") + NameOfLocal(path)
                 + QStringLiteral(" is empty or damaged (no [Oru] header); the queue is not edited until it is mended");
        return false;
    }
    static const QList<QByteArrayView> keys = {"StartFrame", "SceneName", "SceneContentDir", "EndFrame", "AverageFrame",
                                               "Groups", kAfterKey, kBeforeKey, kReleasedKey};
    // Sections are numbered: the count is bounded by the file, never by a value in it.
    for (int n = 1;; ++n) {
        const QString s = QString::number(n);
        const std::vector<std::optional<QString>> values = ini.ReadSection(s, keys);
        if (!values[0])
            break;
        const auto text = [&](size_t i) { return values[i].value_or(QString()); };
        Held << HeldEntry{{s, text(1), text(2), text(0), text(3), text(4), GroupsOrDefault(text(5)), {}}, text(6), text(7), text(8)};
    }
    return true;
}

bool HeldQueue::Save(const QString &path, const QString &version) const
{
    IniFile ini;
    ini.WriteString(QString::fromLatin1(kQueueHeader), "Version", version);
    int n = 0;
    for (const HeldEntry &held : Held) {
        const QueueEntry &entry = held.Entry;
        ini.WriteSection(QString::number(++n), {{"SceneName", entry.Scene},
                                                {"SceneContentDir", entry.Content},
                                                {"StartFrame", entry.StartFrame},
                                                {"EndFrame", entry.EndFrame},
                                                {"AverageFrame", entry.AverageFrame},
                                                {"Groups", entry.Groups},
                                                {kAfterKey, held.After},
                                                {kBeforeKey, held.Before},
                                                {kReleasedKey, held.ReleasedBy}});
    }
    return ini.Save(path);
}

QList<QueueEntry> HeldQueue::HeldEntries() const
{
    QList<QueueEntry> entries;
    for (const HeldEntry &held : Held) {
        if (held.Held())
            entries << held.Entry;
    }
    return entries;
}

} // namespace starvane
