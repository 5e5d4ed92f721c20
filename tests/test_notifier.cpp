// The managing watcher's notifications, against a receiver on loopback that takes them,
// fails, refuses, or never answers.
#include "tests/support/http_receiver.h"
#include "tests/support/test_support.h"
#include "watcher/status/notifier.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace starvane {
namespace {

// The fields are filled by position, so a field added to FarmEvent before the severity shifts
// them. Only the kind, node, text and severity are set, and the node's name tells the notices
// apart in the tests.
FarmEvent NodeNotice(const QString &node)
{
    return {FarmEventKind::NodeOffline, {}, {}, {}, node, {}, node + " went offline", Severity::Note, {}};
}

TEST(Notifier, ANoticeReachesTheReceiverOnceWithItsFields)
{
    test::HttpReceiver receiver;
    ASSERT_TRUE(receiver.Start());
    Notifier notifier(QUrl(receiver.Url()), "manager");
    int delivered = 0;
    QObject::connect(&notifier, &Notifier::Delivered, [&] { ++delivered; });
    notifier.Send({FarmEventKind::FramesGivenUp, "shot.lws", Queue::Onsite, {{3, 5}, {9, 9}}, {}, "shot_missing.txt", "given up",
                   Severity::Error, {}});
    ASSERT_TRUE(test::WaitFor([&] { return delivered == 1 && notifier.Waiting() == 0; }));
    ASSERT_EQ(receiver.Taken().size(), 1);
    // One request as well as one notice taken: it was not sent a second time.
    EXPECT_EQ(receiver.Requests(), 1);
    const QJsonObject notice = QJsonDocument::fromJson(receiver.Taken()[0]).object();
    EXPECT_EQ(notice["version"].toInt(), 1);
    EXPECT_EQ(notice["event"].toString(), "framesGivenUp");
    EXPECT_EQ(notice["watcher"].toString(), "manager");
    EXPECT_EQ(notice["scene"].toString(), "shot.lws");
    EXPECT_EQ(notice["queue"].toString(), "onsite");
    // Compared as text, which works because QJsonObject keeps its keys sorted, so "first" comes
    // before "last". A span of one frame still names both ends.
    EXPECT_EQ(QJsonDocument(notice["frames"].toArray()).toJson(QJsonDocument::Compact),
              QByteArray(R"([{"first":3,"last":5},{"first":9,"last":9}])"));
    EXPECT_EQ(notice["file"].toString(), "shot_missing.txt");
    EXPECT_EQ(notice["text"].toString(), "given up");
    EXPECT_TRUE(QDateTime::fromString(notice["at"].toString(), Qt::ISODate).isValid());
    // The event had no node, and an empty field is left out rather than sent as an empty string.
    EXPECT_FALSE(notice.contains("node"));
}

// Whatever the receiver does wrong, the notice waits and goes again after a pause, once it
// takes notices again; the failure is said once.
TEST(Notifier, AReceiverThatFailsIsAskedAgainUntilItTakesTheNotice)
{
    for (const auto answer : {test::HttpReceiver::Answer::Error, test::HttpReceiver::Answer::Refuse, test::HttpReceiver::Answer::Stall}) {
        test::HttpReceiver receiver;
        ASSERT_TRUE(receiver.Start());
        receiver.SetAnswer(answer);
        Notifier notifier(QUrl(receiver.Url()), "manager");
        QStringList said;
        QObject::connect(&notifier, &Notifier::Failed, [&](const QString &text) { said << text; });
        notifier.Send(NodeNotice("node1"));
        notifier.Send(NodeNotice("node2"));
        // A receiver that stalls gives no answer at all, so the failure comes only once the
        // notifier stops waiting; hence the long deadline.
        ASSERT_TRUE(test::WaitFor([&] { return !said.isEmpty(); }, 30000)) << int(answer);
        EXPECT_TRUE(said[0].startsWith("Notification to " + receiver.Url() + " failed")) << said[0].toStdString();
        // A failure drops nothing: the notice that failed still counts as waiting, along with the
        // one behind it.
        EXPECT_EQ(notifier.Waiting(), 2);
        // Nothing is sent from here on, so both notices can arrive only through the notifier's own
        // retry.
        receiver.SetAnswer(test::HttpReceiver::Answer::Take);
        ASSERT_TRUE(test::WaitFor([&] { return receiver.Taken().size() == 2; }, 30000)) << int(answer);
        EXPECT_TRUE(receiver.Taken()[0].contains("\"node\":\"node1\"")) << "in the order sent";
        EXPECT_EQ(said.size(), 1) << said.join(" / ").toStdString();
        // The receiver may have taken the last notice before the notifier has read the answer, so
        // the count is waited for and not checked at once.
        EXPECT_TRUE(test::WaitFor([&] { return notifier.Waiting() == 0; }));
    }
}

TEST(Notifier, TheNoticesWaitingAreBoundedAndEachOneDroppedIsNamed)
{
    test::HttpReceiver receiver;
    ASSERT_TRUE(receiver.Start());
    // With no answer coming, node0 stays under way and the others pile up behind it.
    receiver.SetAnswer(test::HttpReceiver::Answer::Stall);
    Notifier notifier(QUrl(receiver.Url()), "manager");
    QStringList dropped;
    // Failed also carries the messages about failed sending, so only those about dropped notices
    // are collected.
    QObject::connect(&notifier, &Notifier::Failed, [&](const QString &text) {
        if (text.startsWith("Notification dropped"))
            dropped << text;
    });
    for (int n = 0; n < Notifier::kWaitingLimit + 3; ++n)
        notifier.Send(NodeNotice(QStringLiteral("node%1").arg(n)));
    // The notice under way counts towards the limit. Three more than the limit were sent, so three
    // had to go: node1, node2 and node3, in that order.
    EXPECT_EQ(notifier.Waiting(), Notifier::kWaitingLimit);
    // Checked without waiting, so a drop must be reported during Send itself. The size is asserted
    // first because the loop below reads three entries.
    ASSERT_EQ(dropped.size(), 3);
    // node0 is under way: the oldest behind it go.
    for (int n = 1; n <= 3; ++n)
        EXPECT_TRUE(dropped[n - 1].contains(QStringLiteral(": nodeOffline node%1 at ").arg(n))) << dropped[n - 1].toStdString();
}

TEST(Notifier, OnlyAnHttpAddressTakesNotifications)
{
    // An empty answer means the address will do. The scheme may be in capitals, and a port, a path
    // and a query are allowed.
    for (const char *good : {"http://farm.example/notify", "https://hooks.example:8443/a/b?c=1", "HTTP://10.0.0.5/"})
        EXPECT_EQ(NotifyUrlProblem(good), "") << good;
    // Refused are other schemes, a missing scheme, a missing host and a blank inside the host, all
    // with the same text naming the setting.
    for (const char *bad : {"ftp://farm.example/", "farm.example/notify", "http://", "mailto:a@b.c", "http://exa mple/"})
        EXPECT_EQ(NotifyUrlProblem(bad), "WatchNotifyUrl is no http:// or https:// address.\r\n") << bad;
}

} // namespace
} // namespace starvane
