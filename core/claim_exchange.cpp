/*
 * Turns claim requests, claim answers and beacons into small files of key=value lines and back,
 * and builds the names of the request and answer files. Writing goes through Lines; reading goes
 * through Fields, then Number, Name and EntryIn check each value. A Read gives a complete record
 * or none, so a caller never sees half of one; the list of alternatives in a request is the
 * exception, as it may come out shorter than it was written.
 */
#include "core/claim_exchange.h"

#include "core/naming.h"
#include "core/text.h"

#include <QHash>
#include <QList>
#include <algorithm>

namespace starvane {

namespace {

constexpr char kEnd[] = "End=1";
constexpr char kRequestSuffix[] = ".request";
constexpr char kAnswerSuffix[] = ".answer";
// Numbers in the files: frames, counts, ids, milliseconds; never above this.
constexpr qint64 kLargestNumber = 1'000'000'000'000LL;

// The closing End line lets Fields tell a whole file from one still being written. An Id of 7
// alone becomes "Id=7" and "End=1", each followed by CR LF. Values are not escaped, so they must
// not hold a line break.
QByteArray Lines(const QList<std::pair<QByteArray, QByteArray>> &fields)
{
    QByteArray bytes;
    for (const auto &[key, value] : fields)
        bytes += key + '=' + value + "\r\n";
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
        // Splitting at LF leaves the CR on the line; trimming removes it, so both kinds of line
        // ending read alike.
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
        // A line without "=" gives -1 and one with an empty key gives 0; both refuse the file. The
        // split is at the first "=", so "A=b=c" is key "A" with value "b=c".
        if (at <= 0 || fields.contains(line.left(at)))
            return std::nullopt;
        fields.insert(line.left(at), line.mid(at + 1));
    }
    // A file cut off at "End=" is refused too: that line counts as an ordinary field and leaves
    // ended false.
    return ended ? std::optional(fields) : std::nullopt;
}

// A missing key reads as empty text, which fails the conversion and gives none, as a negative or
// too large number does.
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

// Latin-1 matches the fromLatin1 in Name. The member functions called Bytes hide this helper,
// hence the starvane:: in their calls.
QByteArray Bytes(const QString &text)
{
    return text.toLatin1();
}

// The keys of the n-th entry named instead (from 1): "Or<n>Queue", "Or<n>Section", "Or<n>Scene".
QByteArray OrKey(qsizetype n, const char *field)
{
    return "Or" + QByteArray::number(n) + field;
}

// The entry under keys queue, section and scene; none when a field is missing or unsound.
std::optional<ClaimEntry> EntryIn(const QHash<QByteArray, QByteArray> &fields, const QByteArray &queue, const QByteArray &section,
                                  const QByteArray &scene)
{
    const std::optional<Queue> in = QueueNamed(QString::fromLatin1(fields.value(queue)));
    const std::optional<QString> s = Name(fields, section.constData());
    const std::optional<QString> name = Name(fields, scene.constData());
    if (!in || !s || !name)
        return std::nullopt;
    return ClaimEntry{*in, *s, *name};
}

} // namespace

QByteArray ClaimRequest::Bytes() const
{
    QList<std::pair<QByteArray, QByteArray>> fields = {{"Id", QByteArray::number(Id)},
                                                      {"Queue", QueueName(In).toLatin1()},
                                                      {"Section", starvane::Bytes(Section)},
                                                      {"Scene", starvane::Bytes(Scene)},
                                                      {"Count", QByteArray::number(Count)}};
    // Entries past kMaxAlternatives are left out, as Read does not look beyond that number. Keys
    // count from 1 and the list from 0, so Or1 holds Or[0].
    for (qsizetype n = 1; n <= std::min(Or.size(), kMaxAlternatives); ++n) {
        const ClaimEntry &entry = Or[n - 1];
        fields << std::pair{OrKey(n, "Queue"), QueueName(entry.In).toLatin1()} << std::pair{OrKey(n, "Section"), starvane::Bytes(entry.Section)}
               << std::pair{OrKey(n, "Scene"), starvane::Bytes(entry.Scene)};
    }
    return Lines(fields);
}

// An unsound main entry or a Count below 1 refuses the request, while a bad alternative just
// shortens the list: with Or1 and Or3 present, Or1 alone is kept.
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
    ClaimRequest request{*id, *queue, *section, *scene, *count, {}};
    // The entries named instead run from Or1 without a gap; one that is unsound ends them.
    for (qsizetype n = 1; n <= kMaxAlternatives; ++n) {
        const std::optional<ClaimEntry> entry = EntryIn(*fields, OrKey(n, "Queue"), OrKey(n, "Section"), OrKey(n, "Scene"));
        if (!entry)
            break;
        request.Or << *entry;
    }
    return request;
}

QByteArray ClaimAnswer::Bytes() const
{
    // Without a batch the answer is None, and Of is not written even if it is set.
    if (!Batch)
        return Lines({{"Id", QByteArray::number(Id)}, {"None", "1"}});
    QList<std::pair<QByteArray, QByteArray>> fields = {
        {"Id", QByteArray::number(Id)}, {"First", QByteArray::number(Batch->First)}, {"Last", QByteArray::number(Batch->Last)}};
    if (Of)
        fields << std::pair<QByteArray, QByteArray>{"Queue", QueueName(Of->In).toLatin1()}
               << std::pair<QByteArray, QByteArray>{"Section", starvane::Bytes(Of->Section)}
               << std::pair<QByteArray, QByteArray>{"Scene", starvane::Bytes(Of->Scene)};
    return Lines(fields);
}

// None=1 settles the answer before the frames are looked at. Last may equal First, which is a
// batch of one frame. Queue, Section and Scene may all be absent, leaving the entry empty, but if
// some are there and do not make a sound entry, the answer is refused.
std::optional<ClaimAnswer> ClaimAnswer::Read(const QByteArray &bytes)
{
    const auto fields = Fields(bytes);
    if (!fields)
        return std::nullopt;
    const std::optional<qint64> id = Number(*fields, "Id");
    if (!id)
        return std::nullopt;
    if (fields->value("None") == "1")
        return ClaimAnswer{*id, std::nullopt, std::nullopt};
    const std::optional<qint64> first = Number(*fields, "First");
    const std::optional<qint64> last = Number(*fields, "Last");
    if (!first || !last || *last < *first)
        return std::nullopt;
    // An answer that names its entry names it whole.
    const std::optional<ClaimEntry> of = EntryIn(*fields, "Queue", "Section", "Scene");
    if (!of && (fields->contains("Queue") || fields->contains("Section") || fields->contains("Scene")))
        return std::nullopt;
    return ClaimAnswer{*id, FrameSpan{*first, *last}, of};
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
    // The range check above means the conversion to int loses nothing.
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

// "n1.a2.request" gives the run "n1.a2", from which AnswerFileNameOfRun makes "n1.a2.answer", the
// name AnswerFileName builds for node "n1" and instance "a2". A bare ".request" gives none.
std::optional<QString> RunOfRequest(const QString &fileName)
{
    if (!fileName.endsWith(QLatin1String(kRequestSuffix)) || !IsPlainFileName(fileName))
        return std::nullopt;
    // sizeof counts the terminating null, so 1 is taken off to remove just the 8 characters of the
    // suffix.
    const QString run = fileName.chopped(qsizetype(sizeof(kRequestSuffix) - 1));
    return run.isEmpty() ? std::nullopt : std::optional(run);
}

QString AnswerFileNameOfRun(const QString &run)
{
    return run + QString::fromLatin1(kAnswerSuffix);
}

} // namespace starvane
