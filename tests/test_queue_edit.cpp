// Queue editing as the managing watcher does it: a queue file and an edit-request file in,
// the rewritten queue file out.
#include "core/held_queue.h"
#include "core/ini_file.h"
#include "core/settings.h"
#include "core/text.h"
#include "tests/support/test_support.h"
#include "watcher/engine/queue_edit.h"

namespace starvane {
namespace {

// Runs the watcher's queue pass on real files in a sandbox and compares what it leaves there.
// Queue, Add and Name build the input bytes, which go to old.ini and a request file.
// ApplyQueueCommands reads both, writes queue.ini and, given a fourth path, keeps held scenes
// there. Sections and ReadHeld parse the results back into Section and Held values, compared field
// by field. A pass that succeeds deletes old.ini, so a test that runs several passes must put it
// back before each one.
struct Section {
    QString Scene;
    QString Content;
    QString Start;
    QString End;
    QString Groups;
    // Compares the frames as text, so a start rewritten from "1" to "01" would count as a change.
    // AverageFrame is not among the fields; the byte comparison in WrittenLayout covers it.
    bool operator==(const Section &) const = default;
};

// GoogleTest finds this by argument-dependent lookup and prints readable sections when a
// comparison of vectors fails; without it the message would be a dump of raw bytes.
std::ostream &operator<<(std::ostream &out, const Section &s)
{
    return out << "[" << s.Scene.toStdString() << " " << s.Content.toStdString() << " " << s.Start.toStdString()
               << "-" << s.End.toStdString() << " " << s.Groups.toStdString() << "]";
}

// Writes the header, then one section per entry, numbered 1, 2, 3 unless numbers are given. The
// numbers are indexed without a check, so a list that is not empty must be at least as long as the
// sections.
QByteArray Queue(const std::vector<Section> &sections, const std::vector<int> &numbers = {})
{
    QByteArray text = test::kEmptyQueue;
    for (size_t i = 0; i < sections.size(); ++i) {
        const Section &s = sections[i];
        const int n = numbers.empty() ? int(i) + 1 : numbers[i];
        // The 7 comes out as AverageFrame, a value the tests can recognise after the pass has
        // carried it over.
        text += test::QueueSection(n, {s.Scene, s.Content, s.Start, s.End, s.Groups, 7});
    }
    return text;
}

// The sections of a rewritten queue file, walked as a node walks them.
std::vector<Section> Sections(const QString &path)
{
    const IniFile ini(path);
    std::vector<Section> sections;
    // Ends at the first number that has no StartFrame: of sections 1, 2 and 4 it returns two,
    // because 3 is missing. A section that is there but lacks StartFrame ends the walk as well.
    for (int n = 1; ini.KeyExists(QString::number(n), "StartFrame"); ++n) {
        const QString s = QString::number(n);
        // The default "-" marks a key that yields no value, so a test can tell it from real text;
        // the bare.lws case expects it for content and groups.
        sections.push_back({ini.ReadString(s, "SceneName", "-"), ini.ReadString(s, "SceneContentDir", "-"),
                            ini.ReadString(s, "StartFrame", "-"), ini.ReadString(s, "EndFrame", "-"),
                            ini.ReadString(s, "Groups", "-")});
    }
    return sections;
}

const Section kA{"a.lws", "a.zip", "1", "9", "default"};
const Section kB{"b.lws", "b.zip", "5", "20", "hero"};
const Section kC{"c.lws", "c.zip", "3", "3", "default"};
// Its start, 10, is past its end, 9, so no frame is left and a pass drops it. kC, from 3 to 3,
// still has one frame and stays.
const Section kDone{"done.lws", "done.zip", "10", "9", "default"};

// An add record is six lines: keyword, scene, content, first frame, last frame, groups. An empty
// argument still writes its line, so the fields after it keep their positions.
QByteArray Add(const QString &scene, const QString &content, const QString &first, const QString &last,
               const QString &groups, const QByteArray &keyword = "add")
{
    return keyword + "\r\n" + ToBytes(scene + "\r\n" + content + "\r\n" + first + "\r\n" + last + "\r\n" + groups + "\r\n");
}

// The two-line record shared by remove, top, hold and release, which need a scene name and nothing
// more.
QByteArray Name(const QByteArray &keyword, const QString &scene)
{
    return keyword + "\r\n" + ToBytes(scene) + "\r\n";
}

struct EditCase {
    const char *What;
    QByteArray QueueFile;
    QByteArray Requests;
    std::vector<Section> Expected;
    // Counts refused records, not a failed pass: cases with 1 or 2 errors still expect Ok to be
    // true. A case that leaves it out expects none.
    int Errors = 0;
};

// Adds take effect before removes and tops, wherever they stand in the request file: a remove
// written ahead of the add of new.lws still takes it out, and a top written ahead of it still
// moves it to the front. Finished scenes are dropped before the adds, which is why a new 10 to 5
// entry survives one pass and goes in the next.
TEST(QueueEdit, RecordsApplyInTheirFixedOrder)
{
    const Section added{"new.lws", "new.zip", "1", "50", "Lighting"};
    // Tops run in the order written, so the last one ends up first: C, A, B becomes A, C, B after
    // top A, then B, A, C after top B.
    const std::vector<EditCase> cases = {
        {"nothing pending", Queue({kA, kB}), "\r\n", {kA, kB}},
        {"finished scenes compacted away", Queue({kA, kDone, kB, kC}), "", {kA, kB, kC}},
        {"numbering 1, 2, 4 ends at the gap", Queue({kA, kB, kC}, {1, 2, 4}), "", {kA, kB}},
        {"add goes last, names lower-cased, frames and groups as written",
         Queue({kA}), Add("NEW.lws", "New.ZIP", "1", "50", "Lighting", "ADD"), {kA, added}},
        {"add with frames that finish at once is stored as written",
         Queue({kA}), Add("x.lws", "x.zip", "10", "5", "default"), {kA, {"x.lws", "x.zip", "10", "5", "default"}}},
        {"... and dropped at the following pass", Queue({kA, {"x.lws", "x.zip", "10", "5", "default"}}), "", {kA}},
        {"remove in any letter case, every section of the name",
         Queue({kA, kB, kA, kC}), Name("Remove", "A.LWS"), {kB, kC}},
        {"remove of a scene not queued changes nothing", Queue({kA}), Name("remove", "zz.lws"), {kA}},
        {"top of the first section", Queue({kA, kB, kC}), Name("top", "a.lws"), {kA, kB, kC}},
        {"top A then top B", Queue({kC, kA, kB}), Name("top", "a.lws") + Name("TOP", "b.lws"), {kB, kA, kC}},
        {"top matches only a name stored in lower case",
         Queue({kA, {"Up.lws", "u.zip", "1", "2", "default"}}), Name("top", "up.lws"),
         {kA, {"Up.lws", "u.zip", "1", "2", "default"}}},
        {"add and remove of the same scene", Queue({kA}),
         Name("remove", "new.lws") + Add("new.lws", "new.zip", "1", "50", "Lighting"), {kA}},
        {"add and top of the same scene", Queue({kA, kB}),
         Name("top", "new.lws") + Add("new.lws", "new.zip", "1", "50", "Lighting"), {added, kA, kB}},
        {"a record refused for its frames, the others applied", Queue({kA}),
         Add("bad.lws", "bad.zip", "", "9", "default") + Add("worse.lws", "w.zip", "1", "ten", "default")
             + Add("new.lws", "new.zip", "1", "50", "Lighting"),
         {kA, added}, 2},
        {"a section lacking keys sent to top moves whole", Queue({kA, kB}),
         Add("bare.lws", "", "1", "4", "") + Name("top", "bare.lws"),
         {{"bare.lws", "-", "1", "4", "-"}, kA, kB}},
        {"a record cut short is refused", Queue({kA}), "add\r\nshort.lws\r\nshort.zip\r\n", {kA}, 1},
        {"keywords are not trimmed", Queue({kA}), Name(" remove", "a.lws"), {kA}},
    };
    for (const EditCase &c : cases) {
        test::Sandbox box;
        ASSERT_TRUE(test::WriteAll(box.File("old.ini"), c.QueueFile));
        ASSERT_TRUE(test::WriteAll(box.File("requests.txt"), c.Requests));
        const EditResult result = ApplyQueueCommands(box.File("old.ini"), box.File("queue.ini"), box.File("requests.txt"));
        EXPECT_TRUE(result.Ok) << c.What;
        EXPECT_EQ(result.Errors.size(), c.Errors) << c.What << ": " << result.Errors.join(" / ").toStdString();
        // Only add records report anything in these cases. A remove of a scene that is not queued
        // and the unknown keyword " remove" pass in silence, with an error count of 0.
        for (const QString &error : result.Errors)
            EXPECT_TRUE(error.startsWith("Add record for \"")) << c.What << ": " << error.toStdString();
        EXPECT_EQ(Sections(box.File("queue.ini")), c.Expected) << c.What;
        QStringList lines;
        ASSERT_TRUE(ReadLines(box.File("queue.ini"), lines));
        EXPECT_EQ(lines.mid(0, 3), QStringList({"[Oru]", "Version=" + TOru_Settings::VersionCaption(), ""})) << c.What;
        // Sections stops at a gap and would miss whatever follows it. Counting the numbered
        // headings in the whole file shows that no section is left behind one.
        EXPECT_EQ(lines.filter(QRegularExpression("^\\[\\d+\\]$")).size(), qsizetype(c.Expected.size()))
            << c.What << ": numbered without gaps";
        // Later passes depend on this: BackupQueue or a test puts the next fetched queue under the
        // same name.
        EXPECT_FALSE(QFileInfo::exists(box.File("old.ini"))) << c.What << ": the backup goes";
    }
}

// Records from outside within bounds: each refused with the reason, the good one applied.
TEST(QueueEdit, RecordsOutOfBoundsAreRefusedSayingWhy)
{
    const Section added{"new.lws", "new.zip", "1", "50", "Lighting"};
    // A name of 1 MiB, to show that neither the error message nor the reading of the next record
    // suffers from its size.
    const QString huge = QString(1024 * 1024, u'x') + ".lws";
    // The limits are tried from both sides. 252 letters plus ".lws" make 256 bytes, one too many,
    // while the 251 used further down make 255 and pass. 2147483647, the largest 32-bit signed
    // integer, is refused and 2147483646 is taken. The last case has two faults, a word and a huge
    // number, and expects the complaint about whole numbers, so that check comes first.
    const std::vector<std::pair<QByteArray, QString>> cases = {
        {Add(huge, "h.zip", "1", "4", "default"), "the scene's name is longer than 255 bytes"},
        {Add(QString(252, u'y') + ".lws", "y.zip", "1", "4", "default"), "the scene's name is longer than 255 bytes"},
        {Add(QStringLiteral("nul") + QChar(0) + ".lws", "n.zip", "1", "4", "default"), "the scene's name holds a control character"},
        {Add("c.lws", QStringLiteral("tab\t.zip"), "1", "4", "default"), "the content's name holds a control character"},
        {Add("big.lws", "big.zip", "1", "9999999999", "default"), "a frame number is too large (\"1\", \"9999999999\")"},
        {Add("max.lws", "max.zip", "1", "2147483647", "default"), "a frame number is too large"},
        {Add("low.lws", "low.zip", "-99999999999", "1", "default"), "a frame number is too large"},
        {Add("word.lws", "word.zip", "one", "9999999999", "default"), "first and last frame must be whole numbers"},
    };
    for (const auto &[record, reason] : cases) {
        test::Sandbox box;
        ASSERT_TRUE(test::WriteAll(box.File("old.ini"), Queue({kA})));
        // The good record follows the bad one, so it is applied only if the refused record's six
        // lines were consumed exactly and reading resumes at the next keyword.
        ASSERT_TRUE(test::WriteAll(box.File("requests.txt"), record + Add("new.lws", "new.zip", "1", "50", "Lighting")));
        const EditResult result = ApplyQueueCommands(box.File("old.ini"), box.File("queue.ini"), box.File("requests.txt"));
        // An ASSERT, because the lines below index Errors[0], which must exist.
        ASSERT_EQ(result.Errors.size(), 1) << reason.toStdString();
        // The text printed on failure is cut too, so a message that did carry the long name would
        // not flood the log.
        EXPECT_TRUE(result.Errors[0].contains(reason)) << result.Errors[0].left(300).toStdString();
        EXPECT_LT(result.Errors[0].size(), 300) << "a long name is cut short in the message";
        EXPECT_FALSE(result.Errors[0].contains(QChar(0)));
        EXPECT_EQ(Sections(box.File("queue.ini")), std::vector<Section>({kA, added})) << reason.toStdString();
    }
    // The longest name taken: 255 bytes.
    test::Sandbox box;
    const QString longest = QString(251, u'z') + ".lws";
    // A header with no sections is a valid empty queue, unlike a file with no bytes, which fails
    // the pass.
    ASSERT_TRUE(test::WriteAll(box.File("old.ini"), Queue({})));
    ASSERT_TRUE(test::WriteAll(box.File("requests.txt"), Add(longest, "z.zip", "1", "2147483646", "default")));
    const EditResult result = ApplyQueueCommands(box.File("old.ini"), box.File("queue.ini"), box.File("requests.txt"));
    EXPECT_TRUE(result.Errors.isEmpty()) << result.Errors.join(" / ").toStdString();
    EXPECT_EQ(Sections(box.File("queue.ini")), std::vector<Section>({{longest, "z.zip", "1", "2147483646", "default"}}));
}

// Compares whole files byte for byte, which pins what Sections cannot see: the key order, CRLF
// line ends, the blank line between sections and none after the last.
TEST(QueueEdit, WrittenLayout)
{
    test::Sandbox box;
    // kDone sits in the middle so that the pass has to renumber: kB is third in the input and must
    // come out as [2].
    ASSERT_TRUE(test::WriteAll(box.File("old.ini"), Queue({kA, kDone, kB})));
    // none.txt does not exist. A missing request file means no requests, and the pass still
    // rewrites and compacts the queue.
    ASSERT_TRUE(ApplyQueueCommands(box.File("old.ini"), box.File("queue.ini"), box.File("none.txt")).Ok);
    EXPECT_EQ(test::ReadAll(box.File("queue.ini")),
              "[Oru]\r\nVersion=" + ToBytes(TOru_Settings::VersionCaption())
                  + "\r\n\r\n[1]\r\nSceneName=a.lws\r\nSceneContentDir=a.zip\r\nStartFrame=1\r\nEndFrame=9\r\n"
                    "AverageFrame=7\r\nGroups=default\r\n\r\n[2]\r\nSceneName=b.lws\r\nSceneContentDir=b.zip\r\n"
                    "StartFrame=5\r\nEndFrame=20\r\nAverageFrame=7\r\nGroups=hero\r\n");
}

// A pass takes the records out of the request file; a pass that failed left its records
// behind, and the next takes them first, then the ones written since.
TEST(QueueEdit, RecordsAreTakenBehindThoseOfAFailedPass)
{
    test::Sandbox box;
    const QString requests = box.File("_off_site.txt");
    ASSERT_TRUE(TakeRequests(requests).Ok) << "no request file: nothing to take";
    EXPECT_FALSE(QFileInfo::exists(AppliedRequests(requests)));
    EXPECT_EQ(test::ReadAll(requests), QByteArray("\r\n")) << "created holding one empty line";
    // Starts with the empty line that the previous call left in the file, as if a record had been
    // appended to it.
    ASSERT_TRUE(test::WriteAll(requests, "\r\nadd\r\na.lws\r\n"));
    ASSERT_TRUE(TakeRequests(requests).Ok);
    EXPECT_EQ(test::ReadAll(requests), QByteArray("\r\n")) << "records written from now on wait for the next pass";
    // The taken records carry a token on a line of their own, kept when more are taken later.
    const QByteArray taken = test::ReadAll(AppliedRequests(requests));
    // Takes the first line with its CRLF, hence the + 2, so that what follows the stamp can be
    // compared exactly with the records.
    const QByteArray stamp = taken.left(taken.indexOf("\r\n") + 2);
    EXPECT_TRUE(stamp.startsWith("batch:")) << taken.toStdString();
    EXPECT_EQ(taken.mid(stamp.size()), QByteArray("\r\nadd\r\na.lws\r\n"));
    ASSERT_TRUE(test::WriteAll(requests, "top\r\nb.lws\r\n"));
    ASSERT_TRUE(TakeRequests(requests).Ok);
    // The second batch is joined on behind the first under the same single stamp. A fresh token
    // here would make records that a queue already holds look new.
    EXPECT_EQ(test::ReadAll(AppliedRequests(requests)), stamp + QByteArray("\r\nadd\r\na.lws\r\ntop\r\nb.lws\r\n"));
}

// A watcher killed after its publish, before it deleted the records it took: the next pass
// fetches a queue that holds them already, and applies only the records that came after.
TEST(QueueEdit, RecordsAlreadyInTheFetchedQueueAreNeverAppliedAgain)
{
    test::Sandbox box;
    const QString requests = box.File("_off_site.txt");
    // One round of the watcher: take the records, apply them, publish. The applied file is
    // deliberately left in place, as after a kill. EXPECT is used because the lambda returns a
    // value, and ASSERT works only where the function returns void.
    const auto pass = [&] {
        EXPECT_TRUE(TakeRequests(requests).Ok);
        EXPECT_TRUE(ApplyQueueCommands(box.File("old.ini"), box.File("queue.ini"), AppliedRequests(requests)).Ok);
        // QFile::copy does not overwrite, so true also shows that the pass had deleted old.ini.
        return QFile::copy(box.File("queue.ini"), box.File("old.ini")); // the published queue, fetched again
    };
    ASSERT_TRUE(test::WriteAll(box.File("old.ini"), Queue({{"z.lws", "z.zip", "1", "9", "default"}})));
    ASSERT_TRUE(test::WriteAll(requests, "\r\nadd\r\na.lws\r\na.zip\r\n1\r\n5\r\ndefault\r\ntop\r\na.lws\r\n"));
    ASSERT_TRUE(pass());
    const std::vector<Section> once = {{"a.lws", "a.zip", "1", "5", "default"}, {"z.lws", "z.zip", "1", "9", "default"}};
    EXPECT_EQ(Sections(box.File("queue.ini")), once);
    for (int restart = 0; restart < 3; ++restart) { // the records were never deleted
        // Were the records applied again, the add would put a second a.lws section into the queue
        // and the comparison with two sections would fail.
        ASSERT_TRUE(pass());
        EXPECT_EQ(Sections(box.File("queue.ini")), once) << "restart " << restart;
    }
    ASSERT_TRUE(test::WriteAll(requests, "add\r\nb.lws\r\nb.zip\r\n2\r\n3\r\nhero\r\nremove\r\nz.lws\r\n"));
    // The applied file now holds the old records followed by the two new ones. This pass must skip
    // the first part and run the rest; the pass after it must skip them all.
    ASSERT_TRUE(pass());
    ASSERT_TRUE(pass());
    const std::vector<Section> after = {{"a.lws", "a.zip", "1", "5", "default"}, {"b.lws", "b.zip", "2", "3", "hero"}};
    EXPECT_EQ(Sections(box.File("queue.ini")), after) << "the records written after the publish, once";

    // Records from another pass (another token) are new, whatever the queue remembers.
    QFile::remove(AppliedRequests(requests));
    // The same add as before, but with the applied file gone it gets a new token and counts as
    // new. The queue then holds a.lws and b.lws twice over, three sections in all.
    ASSERT_TRUE(test::WriteAll(requests, "add\r\nb.lws\r\nb.zip\r\n2\r\n3\r\nhero\r\n"));
    ASSERT_TRUE(pass());
    EXPECT_EQ(Sections(box.File("queue.ini")).size(), 3U);
}

// A queue file that lost its header (empty, or cut short by an upload that died) is never
// taken for an empty queue: the pass fails and writes nothing.
TEST(QueueEdit, ADamagedQueueFileFailsThePass)
{
    test::Sandbox box;
    // No bytes at all, a section with no header above it, and a header that breaks off inside its
    // first line.
    for (const QByteArray &damaged : {QByteArray(), QByteArray("[1]\r\nSceneName=a.lws\r\n"), QByteArray("[Or")}) {
        ASSERT_TRUE(test::WriteAll(box.File("old.ini"), damaged));
        ASSERT_TRUE(test::WriteAll(box.File("r.txt"), "\r\nadd\r\nb.lws\r\nb.zip\r\n1\r\n5\r\ndefault\r\n"));
        const EditResult result = ApplyQueueCommands(box.File("old.ini"), box.File("queue.ini"), box.File("r.txt"));
        EXPECT_FALSE(result.Ok) << damaged.constData();
        // The message names queue.ini although the bytes were read from old.ini. value(0) gives an
        // empty string when there is no error, so the check fails instead of reading past the
        // list.
        EXPECT_TRUE(result.Errors.value(0).startsWith("The queue file queue.ini is empty or damaged")) << damaged.constData();
        EXPECT_FALSE(QFileInfo::exists(box.File("queue.ini"))) << damaged.constData();
    }
}

TEST(QueueEdit, UnreadableOrUnwritableFilesFailThePass)
{
    test::Sandbox box;
    // Fails for want of old.ini; the missing r.txt alone would not be an error.
    EXPECT_FALSE(ApplyQueueCommands(box.File("missing.ini"), box.File("queue.ini"), box.File("r.txt")).Ok);
    ASSERT_TRUE(test::WriteAll(box.File("old.ini"), Queue({kA})));
    QDir().mkpath(box.File("queue.ini")); // a folder where the queue file belongs
    const EditResult result = ApplyQueueCommands(box.File("old.ini"), box.File("queue.ini"), box.File("r.txt"));
    EXPECT_FALSE(result.Ok);
    EXPECT_TRUE(result.Errors.value(0).startsWith("Could not write"));
}

// A held entry as the held file keeps it: the queue's section, and the scene before it.
struct Held {
    Section Entry;
    // The scene that came just ahead of the entry in the queue; empty when the entry stood first.
    QString After;
    // The scene that came just behind it; empty when the entry stood last. For b.lws held out of
    // a, b, c, After is a.lws and Before is c.lws.
    QString Before;
    bool operator==(const Held &) const = default;
};

std::ostream &operator<<(std::ostream &out, const Held &h)
{
    return out << h.Entry << " after " << h.After.toStdString() << " before " << h.Before.toStdString();
}

// Saves through HeldQueue itself, so the file has the header that Load insists on. The last, empty
// field leaves each entry held rather than released; the "0" and the other empty fields are not
// compared by ReadHeld.
bool WriteHeld(const QString &path, const std::vector<Held> &held)
{
    HeldQueue file;
    for (const Held &h : held)
        file.Entries() << HeldEntry{{{}, h.Entry.Scene, h.Entry.Content, h.Entry.Start, h.Entry.End, "0", h.Entry.Groups, {}}, h.After, h.Before, {}};
    return file.Save(path, TOru_Settings::VersionCaption());
}

// The entries still held, and how many the file holds released (kept until the queue that
// took them back is surely on the server).
std::pair<std::vector<Held>, int> ReadHeld(const QString &path)
{
    HeldQueue file;
    // Load also succeeds on a file that does not exist and gives no entries, which the cases that
    // hold nothing rely on.
    EXPECT_TRUE(file.Load(path));
    std::vector<Held> held;
    int released = 0;
    for (const HeldEntry &h : file.Entries()) {
        // Released entries are counted and not returned, so a test can tell an entry that is gone,
        // count 0, from one kept as a mark, count 1.
        if (!h.Held()) {
            ++released;
            continue;
        }
        const QueueEntry &e = h.Entry;
        held.push_back({{e.Scene, e.Content, e.StartFrame, e.EndFrame, e.Groups}, h.After, h.Before});
    }
    return {held, released};
}

TEST(QueueEdit, AHeldSceneLeavesTheQueueAndGoesBackToItsPlace)
{
    // b.lws with frames 5 to 11 already claimed. A hold must keep 12 as the start, or those frames
    // would be handed out again.
    const Section bStarted{"b.lws", "b.zip", "12", "20", "hero"};
    struct HoldCase {
        const char *What;
        QByteArray QueueFile;
        std::vector<Held> HeldBefore;
        QByteArray Requests;
        std::vector<Section> Queue;
        std::vector<Held> HeldAfter;
    };
    // A released entry goes behind its After scene if that is queued, otherwise ahead of its
    // Before scene, otherwise to the end. With b held between a and c, a queue of only c gives b,
    // c; had it stood between a and z, neither is there and the result is c, b.
    const std::vector<HoldCase> cases = {
        {"held with its frames left and the scenes around it", Queue({kA, bStarted, kC}), {}, Name("hold", "b.lws"),
         {kA, kC}, {{bStarted, "a.lws", "c.lws"}}},
        {"the first scene held remembers it stood first", Queue({kA, kB}), {}, Name("hold", "a.lws"), {kB}, {{kA, "", "b.lws"}}},
        {"released after the scene it stood after", Queue({kA, kC}), {{bStarted, "a.lws", "c.lws"}}, Name("release", "b.lws"),
         {kA, bStarted, kC}, {}},
        {"released before the scene it stood before when the one before it is done", Queue({kC}),
         {{bStarted, "a.lws", "c.lws"}}, Name("release", "b.lws"), {bStarted, kC}, {}},
        {"released to the top where it stood first", Queue({kB, kC}), {{kA, "", "b.lws"}}, Name("release", "a.lws"),
         {kA, kB, kC}, {}},
        {"released to the end when its place is gone", Queue({kC}), {{bStarted, "a.lws", "z.lws"}}, Name("release", "b.lws"),
         {kC, bStarted}, {}},
        {"a release of another scene leaves it held", Queue({kA}), {{kB, "a.lws", ""}}, Name("release", "c.lws"), {kA},
         {{kB, "a.lws", ""}}},
        {"a scene not queued is not held", Queue({kA}), {}, Name("hold", "z.lws"), {kA}, {}},
        {"every entry of the scene is held", Queue({kA, kB, {"a.lws", "a.zip", "30", "40", "default"}}), {},
         Name("hold", "a.lws"), {kB}, {{kA, "", "b.lws"}, {{"a.lws", "a.zip", "30", "40", "default"}, "b.lws", ""}}},
        {"a held scene removed is gone for good", Queue({kA}), {{kB, "a.lws", ""}}, Name("remove", "b.lws"), {kA}, {}},
        {"held and released in one pass", Queue({kA, kB, kC}), {}, Name("hold", "b.lws") + Name("release", "b.lws"),
         {kA, kB, kC}, {}},
        {"an add goes on while a scene is held", Queue({kA}), {{kB, "a.lws", ""}}, Add("n.lws", "n.zip", "1", "2", "default"),
         {kA, {"n.lws", "n.zip", "1", "2", "default"}}, {{kB, "a.lws", ""}}},
    };
    for (const HoldCase &c : cases) {
        test::Sandbox box;
        ASSERT_TRUE(test::WriteAll(box.File("old.ini"), c.QueueFile));
        ASSERT_TRUE(test::WriteAll(box.File("requests.txt"), c.Requests));
        // With nothing to hold, held.ini is not created, so these cases also cover a pass that
        // starts without the file.
        if (!c.HeldBefore.empty()) {
            ASSERT_TRUE(WriteHeld(box.File("held.ini"), c.HeldBefore));
        }
        const EditResult result = ApplyQueueCommands(box.File("old.ini"), box.File("queue.ini"), box.File("requests.txt"), box.File("held.ini"));
        EXPECT_TRUE(result.Ok) << c.What << ": " << result.Errors.join(" / ").toStdString();
        EXPECT_EQ(Sections(box.File("queue.ini")), c.Queue) << c.What;
        EXPECT_EQ(ReadHeld(box.File("held.ini")).first, c.HeldAfter) << c.What;
        // The requests are written directly, without TakeRequests and so without a batch line. A
        // release then drops its entry at once instead of keeping it as a mark.
        EXPECT_EQ(ReadHeld(box.File("held.ini")).second, 0) << c.What << ": records without a token are never applied again";
    }
}

// The held file goes up before the queue file. A watcher killed between the two, or after
// both before it deleted the records, applies them again: nothing is lost or doubled.
TEST(QueueEdit, HoldsAndReleasesAppliedAgainAfterACrashLoseAndDoubleNothing)
{
    test::Sandbox box;
    const QString requests = box.File("_off_site.txt");
    const QString held = box.File("held.ini");
    // A pass over the queue as fetched and the held file as the last pass left it on the
    // server; the queue file it writes is queue.ini.
    const auto pass = [&](const QByteArray &fetched) {
        ASSERT_TRUE(test::WriteAll(box.File("old.ini"), fetched));
        EXPECT_TRUE(TakeRequests(requests).Ok);
        const EditResult result = ApplyQueueCommands(box.File("old.ini"), box.File("queue.ini"), AppliedRequests(requests), held);
        EXPECT_TRUE(result.Ok) << result.Errors.join(" / ").toStdString();
    };
    const auto published = [&] { return test::ReadAll(box.File("queue.ini")); };
    // b.lws after a node took frames 5 to 7 between the two passes.
    const Section bLater{"b.lws", "b.zip", "8", "20", "hero"};

    // Hold: the held file went up, the queue file did not; meanwhile a node claimed from b.
    ASSERT_TRUE(test::WriteAll(requests, "\r\n" + Name("hold", "b.lws")));
    pass(Queue({kA, kB, kC}));
    // The hold runs a second time and must replace the stored entry, 5 to 20, with 8 to 20.
    // Keeping the old one would give frames 5 to 7 out twice; keeping both would double the scene.
    pass(Queue({kA, bLater, kC}));
    EXPECT_EQ(Sections(box.File("queue.ini")), (std::vector<Section>{kA, kC}));
    EXPECT_EQ(ReadHeld(held).first, (std::vector<Held>{{bLater, "a.lws", "c.lws"}})) << "held once, with the frames the node left";
    // Both went up, the records were not deleted: the queue remembers them.
    pass(published());
    EXPECT_EQ(ReadHeld(held).first, (std::vector<Held>{{bLater, "a.lws", "c.lws"}}));
    // Ends this batch, so the release below is taken under a new token and is not mistaken for the
    // hold already applied.
    ASSERT_TRUE(QFile::remove(AppliedRequests(requests)));

    // Release: the held file (the entry marked released) went up, the queue file did not.
    const QByteArray heldOnly = published();
    const std::vector<Section> back = {kA, bLater, kC};
    ASSERT_TRUE(test::WriteAll(requests, "\r\n" + Name("release", "b.lws")));
    pass(heldOnly);
    EXPECT_EQ(ReadHeld(held), std::make_pair(std::vector<Held>{}, 1));
    // Fetches the queue without b.lws again, so the scene can come back only from the entry marked
    // released. Had the first pass deleted that entry, b.lws would be lost.
    pass(heldOnly);
    EXPECT_EQ(Sections(box.File("queue.ini")), back) << "put back once";
    pass(published());
    EXPECT_EQ(Sections(box.File("queue.ini")), back) << "once, whatever the queue remembers";
    EXPECT_EQ(ReadHeld(held), std::make_pair(std::vector<Held>{}, 1));
    // A pass with records of its own finds the release on the server: the mark goes.
    ASSERT_TRUE(QFile::remove(AppliedRequests(requests)));
    ASSERT_TRUE(test::WriteAll(requests, "\r\n"));
    // The fetched queue already contains b.lws, so the mark has done its work: the count falls
    // from 1 to 0 and the scene stays where it is.
    pass(published());
    EXPECT_EQ(ReadHeld(held), std::make_pair(std::vector<Held>{}, 0));
    EXPECT_EQ(Sections(box.File("queue.ini")), back);
}

TEST(QueueEdit, ADamagedHeldFileFailsThePassAndAMissingOneIsEmpty)
{
    test::Sandbox box;
    ASSERT_TRUE(test::WriteAll(box.File("old.ini"), Queue({kA})));
    // A top of the only scene changes nothing in the queue, which leaves the state of the held
    // file as the one thing that decides the result.
    ASSERT_TRUE(test::WriteAll(box.File("r.txt"), Name("top", "a.lws")));
    EXPECT_TRUE(ApplyQueueCommands(box.File("old.ini"), box.File("queue.ini"), box.File("r.txt"), box.File("held.ini")).Ok);
    EXPECT_FALSE(QFileInfo::exists(box.File("held.ini"))) << "no hold, no held file";

    // Written again because the successful pass above deleted it; otherwise the next pass would
    // fail for a missing queue and not for the held file.
    ASSERT_TRUE(test::WriteAll(box.File("old.ini"), Queue({kA})));
    ASSERT_TRUE(test::WriteAll(box.File("held.ini"), "[1]\r\nSceneName=b.lws\r\n"));
    const EditResult result = ApplyQueueCommands(box.File("old.ini"), box.File("queue.ini"), box.File("r.txt"), box.File("held.ini"));
    EXPECT_FALSE(result.Ok);
    EXPECT_TRUE(result.Errors.value(0).startsWith("The file of held scenes held.ini is empty or damaged"))
        << result.Errors.join(" / ").toStdString();
    // Rewriting the file as an empty one would lose the scenes it still lists, which are no longer
    // in the queue.
    EXPECT_EQ(test::ReadAll(box.File("held.ini")), "[1]\r\nSceneName=b.lws\r\n") << "left for a person to mend";
}

TEST(QueueEdit, ALeftoverBackupIsReplacedByTheFreshDownload)
{
    test::Sandbox box;
    ASSERT_TRUE(test::WriteAll(box.File("old.ini"), Queue({kA, kB})));    // from an interrupted pass
    ASSERT_TRUE(test::WriteAll(box.File("queue.ini"), Queue({kC})));      // just downloaded
    // The move has to replace an existing target, which a plain QFile::rename refuses to do. If
    // the old backup won, the pass would edit kA and kB instead of the downloaded kC.
    ASSERT_TRUE(BackupQueue(box.File("queue.ini"), box.File("old.ini")).Ok);
    EXPECT_EQ(test::ReadAll(box.File("old.ini")), Queue({kC}));
    EXPECT_FALSE(QFileInfo::exists(box.File("queue.ini")));
    // The first call moved queue.ini away, so this one has no source and must report failure
    // rather than let a pass run on the earlier backup.
    EXPECT_FALSE(BackupQueue(box.File("queue.ini"), box.File("old.ini")).Ok) << "nothing downloaded to move";
}

} // namespace
} // namespace starvane
