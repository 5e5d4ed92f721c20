// The records of the edit-request files: one writer, one reader.
#include "core/edit_record.h"
#include "tests/support/test_support.h"

namespace starvane {
namespace {

// Pins the text form of edit records in both directions and on disk. A record is a keyword line
// followed by a fixed number of value lines, five for add and one for remove, top, hold and
// release. Nothing separates or counts records, so the reader finds the next one only by consuming
// exactly that many lines.
TEST(EditRecords, WrittenRecordsReadBackTheSame)
{
    // The second add ends in two empty values, which must still take a line each: if they were
    // dropped, the reader would take "hold" and "shot.lws" for them and lose the hold record.
    const QList<EditRecord> records = {EditRecord::Add("shot.lws", "shot.zip", "1", "24", "hero, lighting"),
                                       EditRecord::Remove("old.lws"), EditRecord::Top("shot.lws"),
                                       EditRecord::Add("night shot.lws", "\\\\server\\share\\night", "-5", "", ""),
                                       EditRecord::Hold("shot.lws"), EditRecord::Release("shot.lws")};
    // The lines are spelled out because a round trip alone would still pass if writer and reader
    // both changed the order of the values.
    EXPECT_EQ(RecordLines(records), QStringList({"add", "shot.lws", "shot.zip", "1", "24", "hero, lighting", "remove", "old.lws",
                                                 "top", "shot.lws", "add", "night shot.lws", "\\\\server\\share\\night", "-5", "", "",
                                                 "hold", "shot.lws", "release", "shot.lws"}));
    EXPECT_EQ(ReadRecords(RecordLines(records)), records);
}

TEST(EditRecords, ReadingTable)
{
    struct Case {
        const char *What;
        QStringList Lines;
        QList<EditRecord> Records;
    };
    // In the third case add consumes "remove", "top", "1", "2" and "default" as its five values,
    // and only then is "top" a keyword again, with "remove" as its scene.
    const std::vector<Case> cases = {
        {"keywords in any letter case", {"ADD", "a.lws", "a.zip", "1", "2", "x", "Top", "a.lws"},
         {EditRecord::Add("a.lws", "a.zip", "1", "2", "x"), EditRecord::Top("a.lws")}},
        {"a keyword with blanks is no keyword", {" add", "a.lws", "remove ", "b.lws"}, {}},
        {"values are never read as keywords", {"add", "remove", "top", "1", "2", "default", "top", "remove"},
         {EditRecord::Add("remove", "top", "1", "2", "default"), EditRecord::Top("remove")}},
        {"a record cut short reads empty values", {"", "add", "a.lws", "a.zip"}, {EditRecord::Add("a.lws", "a.zip", "", "", "")}},
        {"a last keyword without its scene", {"remove"}, {EditRecord::Remove("")}},
        {"other lines are skipped", {"", "garbage", "remove", "a.lws", "   "}, {EditRecord::Remove("a.lws")}},
        {"hold and release in any letter case", {"Hold", "a.lws", "RELEASE", "a.lws"},
         {EditRecord::Hold("a.lws"), EditRecord::Release("a.lws")}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ReadRecords(c.Lines), c.Records) << c.What;
}

TEST(EditRecords, AppendingKeepsWhatTheFileHolds)
{
    test::Sandbox box;
    const QString file = box.File("_off_site.txt");
    ASSERT_TRUE(AppendRecords(file, {EditRecord::Top("a.lws")}, true));
    // Each range becomes an add record of its own, and a single frame such as 7 is written as both
    // first and last.
    ASSERT_TRUE(AppendRecords(file, AddRecords("b.lws", "b.zip", "default", {{1, 3}, {7, 7}}), true));
    // The last line ends in CRLF too, otherwise the next append would join its "add" to "a.lws".
    EXPECT_EQ(test::ReadAll(file), QByteArray("\r\ntop\r\na.lws\r\nadd\r\nb.lws\r\nb.zip\r\n1\r\n3\r\ndefault\r\n"
                                              "add\r\nb.lws\r\nb.zip\r\n7\r\n7\r\ndefault\r\n"))
        << "one empty line first, only in a new file";
}

} // namespace
} // namespace starvane
