#include "core/claim_exchange.h"

#include "core/naming.h"
#include "core/text.h"

#include <QHash>
#include <QList>

namespace starvane {

namespace {

constexpr char kEnd[] = "End=1";
constexpr char kRequestSuffix[] = ".request";
constexpr char kAnswerSuffix[] = ".answer";
// Numbers in the files: frames, counts, ids, milliseconds; never above this.
constexpr qint64 kLargestNumber = 1'000'000'000'000LL;

QByteArray Lines(const QList<std::pair<const char *, QByteArray>> &fields)
{
    QByteArray bytes;
    for (const auto &[key, value] : fields)
        bytes += QByteArray(key) + '=' + value + "\r\n";
    return bytes + kEnd + "\r\n";
}

// The fields of a whole file; none for one too large, half-written or with a line twice.
std::optional<QHash<QByteArray, QByteArray>> Fields(const QByteArray &bytes)
{
    if (bytes.size() > kMaxExchangeBytes)
        return std::nullopt;
    QHash<QByteArray, QByteArray> fields;
    bool ended = false;
    for (QByteArray line : bytes.split('\n')) {
        line = line.trimmed();
        if (line.isEmpty())
            continue;
        if (ended)
            return std::nullopt;
        if (line == kEnd) {
            ended = true;
            continue;
        }
        const qsizetype at = line.indexOf('=');
        if (at <= 0 || fields.contains(line.left(at)))
            return std::nullopt;
        fields.insert(line.left(at), line.mid(at + 1));
    }
    return ended ? std::optional(fields) : std::nullopt;
}

std::optional<qint64> Number(const QHash<QByteArray, QByteArray> &fields, const char *key)
{
    bool ok = false;
    const qint64 value = fields.value(key).toLongLong(&ok);
    return ok && value >= 0 && value <= kLargestNumber ? std::optional(value) : std::nullopt;
}

// A name from a file: bounded and free of what a record cannot hold.
std::optional<QString> Name(const QHash<QByteArray, QByteArray> &fields, const char *key)
{
    const QString name = QString::fromLatin1(fields.value(key));
    return !name.isEmpty() && RecordNameProblem(name).isEmpty() ? std::optional(name) : std::nullopt;
}

QByteArray Bytes(const QString &text)
{
    return text.toLatin1();
}

} // namespace

QByteArray ClaimRequest::Bytes() const
{
    return Lines({{"Id", QByteArray::number(Id)},
                  {"Queue", QueueName(In).toLatin1()},
                  {"Section", starvane::Bytes(Section)},
                  {"Scene", starvane::Bytes(Scene)},
                  {"Count", QByteArray::number(Count)}});
}

std::optional<ClaimRequest> ClaimRequest::Read(const QByteArray &bytes)
{
    const auto fields = Fields(bytes);
    if (!fields)
        return std::nullopt;
    const std::optional<qint64> id = Number(*fields, "Id");
    const std::optional<qint64> count = Number(*fields, "Count");
    const std::optional<Queue> queue = QueueNamed(QString::fromLatin1(fields->value("Queue")));
    const std::optional<QString> section = Name(*fields, "Section");
    const std::optional<QString> scene = Name(*fields, "Scene");
    if (!id || !count || *count < 1 || !queue || !section || !scene)
        return std::nullopt;
    return ClaimRequest{*id, *queue, *section, *scene, *count};
}

QByteArray ClaimAnswer::Bytes() const
{
    if (!Batch)
        return Lines({{"Id", QByteArray::number(Id)}, {"None", "1"}});
    return Lines({{"Id", QByteArray::number(Id)}, {"First", QByteArray::number(Batch->First)}, {"Last", QByteArray::number(Batch->Last)}});
}

std::optional<ClaimAnswer> ClaimAnswer::Read(const QByteArray &bytes)
{
    const auto fields = Fields(bytes);
    if (!fields)
        return std::nullopt;
    const std::optional<qint64> id = Number(*fields, "Id");
    if (!id)
        return std::nullopt;
    if (fields->value("None") == "1")
        return ClaimAnswer{*id, std::nullopt};
    const std::optional<qint64> first = Number(*fields, "First");
    const std::optional<qint64> last = Number(*fields, "Last");
    if (!first || !last || *last < *first)
        return std::nullopt;
    return ClaimAnswer{*id, FrameSpan{*first, *last}};
}

QByteArray AnsweringBeacon::Bytes() const
{
    return Lines({{"Counter", QByteArray::number(Counter)}, {"AnswerWithinMs", QByteArray::number(AnswerWithinMs)}});
}

std::optional<AnsweringBeacon> AnsweringBeacon::Read(const QByteArray &bytes)
{
    const auto fields = Fields(bytes);
    if (!fields)
        return std::nullopt;
    const std::optional<qint64> counter = Number(*fields, "Counter");
    const std::optional<qint64> within = Number(*fields, "AnswerWithinMs");
    // A bound beyond a minute would hold a node that long when the watcher is gone.
    if (!counter || !within || *within < 1 || *within > 60000)
        return std::nullopt;
    return AnsweringBeacon{*counter, int(*within)};
}

QString RequestFileName(const QString &node, const QString &instance)
{
    return node + u'.' + instance + QString::fromLatin1(kRequestSuffix);
}

QString AnswerFileName(const QString &node, const QString &instance)
{
    return node + u'.' + instance + QString::fromLatin1(kAnswerSuffix);
}

std::optional<QString> RunOfRequest(const QString &fileName)
{
    if (!fileName.endsWith(QLatin1String(kRequestSuffix)) || !IsPlainFileName(fileName))
        return std::nullopt;
    const QString run = fileName.chopped(qsizetype(sizeof(kRequestSuffix) - 1));
    return run.isEmpty() ? std::nullopt : std::optional(run);
}

QString AnswerFileNameOfRun(const QString &run)
{
    return run + QString::fromLatin1(kAnswerSuffix);
}

} // namespace starvane
