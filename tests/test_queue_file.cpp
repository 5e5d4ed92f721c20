// The queue file model: what it reads, and that an edit rewrites only what it changes.
#include "core/naming.h"
#include "core/queue_file.h"
#include "core/text.h"
#include "tests/support/test_support.h"

namespace starvane {
namespace {

// A queue as an artist's machine or an older program may leave it: Latin-1 bytes in a name,
// a key the farm does not know, blank lines and a comment where the farm writes none.
const QByteArray kForeignQueue = "[Oru]\r\nVersion=v1.7\r\nNote=made by hand\r\n\r\n"
                                 "[1]\r\nSceneName=caf\xe9.lws\r\nSceneContentDir=caf\xe9.zip\r\nStartFrame=5\r\nEndFrame=20\r\n"
                                 "AverageFrame=30\r\nGroups=\r\nOwner=J\xfcrgen\r\n\r\n\r\n"
                                 "; a comment\r\n[2]\r\nSceneName=b.lws\r\nStartFrame=x\r\nEndFrame=9\r\n";

TEST(QueueFileModel, EntriesAreReadInOrderWithTheirTextAndDefaults)
{
    test::Sandbox box;
    ASSERT_TRUE(test::WriteAll(box.File("q.ini"), kForeignQueue + "\r\n[3]\r\nSceneName=c.lws\r\n\r\n[4]\r\nSceneName=after.lws\r\nStartFrame=1\r\n"));
    const QueueFile queue(box.File("q.ini"));
    EXPECT_EQ(queue.Problem("q.ini"), QString());
    const QList<QueueEntry> entries = queue.Entries();
    ASSERT_EQ(entries.size(), 2) << "a queue ends at the first section without a StartFrame line";
    EXPECT_EQ(entries[0].Section, "1");
    EXPECT_EQ(ToBytes(entries[0].Scene), QByteArray("caf\xe9.lws"));
    EXPECT_EQ(entries[0].Start(), 5);
    EXPECT_EQ(entries[0].Average(), 30);
    EXPECT_EQ(entries[0].Groups, kDefaultGroup) << "no groups is the default group";
    EXPECT_EQ(entries[1].Content, QString()) << "a missing line is empty";
    EXPECT_EQ(entries[1].Start(), std::nullopt) << "what is no whole number is none";
    EXPECT_EQ(entries[1].End(), 9);
}

// A claim changes one value: every key and value comes back byte for byte, in its order.
// Blank lines and comments are not kept: the file is written one blank line between sections.
TEST(QueueFileModel, AnEditChangesOnlyItsValue)
{
    test::Sandbox box;
    ASSERT_TRUE(test::WriteAll(box.File("q.ini"), kForeignQueue));
    QueueFile queue(box.File("q.ini"));
    queue.SetStartFrame("1", 8);
    ASSERT_TRUE(queue.Save(box.File("out.ini")));
    EXPECT_EQ(test::ReadAll(box.File("out.ini")),
              QByteArray("[Oru]\r\nVersion=v1.7\r\nNote=made by hand\r\n\r\n"
                         "[1]\r\nSceneName=caf\xe9.lws\r\nSceneContentDir=caf\xe9.zip\r\nStartFrame=8\r\nEndFrame=20\r\n"
                         "AverageFrame=30\r\nGroups=\r\nOwner=J\xfcrgen\r\n\r\n"
                         "[2]\r\nSceneName=b.lws\r\nStartFrame=x\r\nEndFrame=9\r\n"));
}

// A queue built from entries is numbered from 1 in their order under the header; a count of
// live nodes is written only where a watcher made one.
TEST(QueueFileModel, ABuiltQueueIsNumberedInOrderUnderItsHeader)
{
    test::Sandbox box;
    const QList<QueueEntry> entries = {{"7", "z.lws", "z.zip", "1", "2", "0", "hero", ""}, {"3", "a.lws", "a.zip", "4", "4", "9", "default", "5"}};
    ASSERT_TRUE(QueueFile(entries, "v9").Save(box.File("q.ini")));
    EXPECT_EQ(test::ReadAll(box.File("q.ini")),
              "[Oru]\r\nVersion=v9\r\n\r\n[1]\r\nSceneName=z.lws\r\nSceneContentDir=z.zip\r\nStartFrame=1\r\nEndFrame=2\r\n"
              "AverageFrame=0\r\nGroups=hero\r\n\r\n[2]\r\nSceneName=a.lws\r\nSceneContentDir=a.zip\r\nStartFrame=4\r\nEndFrame=4\r\n"
              "AverageFrame=9\r\nGroups=default\r\nLiveNodes=5\r\n");
    EXPECT_EQ(QueueFile(box.File("q.ini")).Entries().at(1).Sharers(), 5);
    EXPECT_EQ(QueueFile(box.File("q.ini")).Entries().at(0).Sharers(), std::nullopt);
    EXPECT_EQ(QueueFile({}, "v9").Entries(), QList<QueueEntry>());
}

// A file without its header is named with its first bytes, so the cause shows; a byte-order
// mark in front is no damage.
TEST(QueueFileModel, AFileWithoutItsHeaderIsDamagedAndNamedByItsFirstBytes)
{
    test::Sandbox box;
    const QString damaged = "The queue file q.ini is empty or damaged (no [Oru] header; ";
    const QString after = "); nothing is read from it until it is mended";
    const std::vector<std::pair<QByteArray, QString>> cases = {
        {QByteArray(), "it holds nothing"},
        {"[1]\r\nSceneName=a.lws\r\nStartFrame=1\r\n", "it begins \"[1]\\x0d\\x0aSceneName=a\""},
        {"[Or", "it begins \"[Or\""},
        {QByteArray("\xFF\xFE[\0O\0r\0u\0]\0", 12), "it begins \"\\xff\\xfe[\\x00O\\x00r\\x00u\\x00]\\x00\""},
    };
    for (const auto &[text, begins] : cases) {
        ASSERT_TRUE(test::WriteAll(box.File("q.ini"), text));
        EXPECT_EQ(QueueFile(box.File("q.ini")).Problem("q.ini"), damaged + begins + after) << text.toStdString();
    }
    ASSERT_TRUE(test::WriteAll(box.File("q.ini"), "\xEF\xBB\xBF[Oru]\r\nVersion=v1\r\n"));
    EXPECT_EQ(QueueFile(box.File("q.ini")).Problem("q.ini"), QString());
    EXPECT_FALSE(QueueFile().Load(box.File("missing.ini")));
}

} // namespace
} // namespace starvane
