// The files a node and the managing watcher answer claims through: each read back as it was
// written, and what is half-written, oversized or out of bounds is not read.
#include "core/claim_exchange.h"
#include "core/naming.h"

#include <gtest/gtest.h>

namespace starvane {
namespace {

// Writes each kind of record with Bytes and reads it back with Read. The literal texts pin the
// format as well, since a round trip alone would still pass if writer and reader changed together.
TEST(ClaimExchange, EachFileReadsBackAsItWasWritten)
{
    const ClaimRequest request{7, Queue::Onsite, "3", "shot(01-04-2027_10_00_00).lws", 12, {}};
    EXPECT_EQ(ClaimRequest::Read(request.Bytes()), request);
    EXPECT_EQ(request.Bytes(), QByteArray("Id=7\r\nQueue=onsite\r\nSection=3\r\nScene=shot(01-04-2027_10_00_00).lws\r\nCount=12\r\nEnd=1\r\n"));
    // A request for a next scene names others that will do instead, in the node's order.
    const ClaimRequest next{8, Queue::Offsite, "4", "b.lws", 1, {{Queue::Offsite, "5", "c d.lws"}, {Queue::Onsite, "2", "e.lws"}}};
    EXPECT_EQ(ClaimRequest::Read(next.Bytes()), next);
    // Alternatives are numbered from 1, so the second of the list is written under Or2.
    EXPECT_TRUE(next.Bytes().contains("Or2Queue=onsite\r\nOr2Section=2\r\nOr2Scene=e.lws\r\n"));
    // As many entries instead as a request names, each of the longest name, fit the bound.
    ClaimRequest longest{9, Queue::Offsite, "123456", QString(kNameByteLimit, u'a'), 1, {}};
    // Each name is filled with a letter of its own, so a swapped or lost alternative would show in
    // the comparison below.
    for (qsizetype n = 0; n < ClaimRequest::kMaxAlternatives; ++n)
        longest.Or << ClaimEntry{Queue::Offsite, QString::number(100000 + n), QString(kNameByteLimit, QChar(char16_t(u'b' + n)))};
    // Text beyond this bound is refused by Read, so the largest request a node can make has to
    // stay within it.
    EXPECT_LE(longest.Bytes().size(), kMaxExchangeBytes);
    EXPECT_EQ(ClaimRequest::Read(longest.Bytes()), longest);
    // The three shapes of an answer: frames of the entry asked for, no frames, and frames of
    // another entry, which is then named.
    for (const ClaimAnswer &answer : {ClaimAnswer{7, FrameSpan{41, 52}, {}}, ClaimAnswer{8, std::nullopt, {}},
                                      ClaimAnswer{9, FrameSpan{1, 1}, ClaimEntry{Queue::Offsite, "5", "c d.lws"}}})
        EXPECT_EQ(ClaimAnswer::Read(answer.Bytes()), answer);
    const AnsweringBeacon beacon{123, 5000};
    EXPECT_EQ(AnsweringBeacon::Read(beacon.Bytes()), beacon);
}

// Each text breaks a rule of the format, and Read must then return nothing rather than a partly
// filled record.
TEST(ClaimExchange, WhatCannotBeTrustedIsNotRead)
{
    // A sound request that some cases spoil. Cutting its last 8 bytes takes the line "End=1" and
    // the line feed before it, so the text stops at "Count=12\r".
    const QByteArray whole = ClaimRequest{7, Queue::Offsite, "3", "a.lws", 12, {}}.Bytes();
    const struct {
        const char *What;
        QByteArray Bytes;
    } requests[] = {
        {"half-written", whole.left(whole.size() - 8)},
        {"empty", ""},
        {"a line after the end", whole + "Count=99\r\n"},
        {"a key twice", "Id=1\r\nId=2\r\nQueue=offsite\r\nSection=1\r\nScene=a.lws\r\nCount=1\r\nEnd=1\r\n"},
        {"no count", "Id=1\r\nQueue=offsite\r\nSection=1\r\nScene=a.lws\r\nEnd=1\r\n"},
        {"a count of none", "Id=1\r\nQueue=offsite\r\nSection=1\r\nScene=a.lws\r\nCount=0\r\nEnd=1\r\n"},
        {"a count beyond any bound", "Id=1\r\nQueue=offsite\r\nSection=1\r\nScene=a.lws\r\nCount=99999999999999\r\nEnd=1\r\n"},
        {"a queue of no name", "Id=1\r\nQueue=nowhere\r\nSection=1\r\nScene=a.lws\r\nCount=1\r\nEnd=1\r\n"},
        {"a scene name a record cannot hold", "Id=1\r\nQueue=offsite\r\nSection=1\r\nScene=a\x1b[31m.lws\r\nCount=1\r\nEnd=1\r\n"},
        {"a scene name too long", "Id=1\r\nQueue=offsite\r\nSection=1\r\nScene=" + QByteArray(300, 'a') + "\r\nCount=1\r\nEnd=1\r\n"},
        {"oversized", whole + QByteArray(kMaxExchangeBytes, '#')},
    };
    for (const auto &c : requests)
        EXPECT_FALSE(ClaimRequest::Read(c.Bytes)) << c.What;
    EXPECT_FALSE(ClaimAnswer::Read("Id=1\r\nFirst=9\r\nLast=3\r\nEnd=1\r\n")) << "a batch that ends before it begins";
    EXPECT_FALSE(ClaimAnswer::Read("Id=1\r\nFirst=-2\r\nLast=3\r\nEnd=1\r\n")) << "a frame below 0";
    EXPECT_FALSE(ClaimAnswer::Read("Id=1\r\nFirst=1\r\nLast=1\r\nScene=b.lws\r\nEnd=1\r\n")) << "an entry named in part";
    // The entries named instead end at the first that is unsound, and at the bound.
    QByteArray alternatives = "Id=1\r\nQueue=offsite\r\nSection=1\r\nScene=a.lws\r\nCount=1\r\n";
    // Writes two alternatives more than the bound; replace fills all the markers, so the third
    // reads Or3Queue, Or3Section=3 and s3.lws.
    for (qsizetype n = 1; n <= ClaimRequest::kMaxAlternatives + 2; ++n)
        alternatives += QByteArray("Or%1Queue=offsite\r\nOr%1Section=%1\r\nOr%1Scene=s%1.lws\r\n").replace("%1", QByteArray::number(n));
    const std::optional<ClaimRequest> bounded = ClaimRequest::Read(alternatives + "End=1\r\n");
    // Too many alternatives do not spoil the request: it is read, and the surplus is left out.
    ASSERT_TRUE(bounded);
    EXPECT_EQ(bounded->Or.size(), ClaimRequest::kMaxAlternatives);
    // Only the second alternative is spoilt. The first is kept, and those after the second are
    // dropped although they are sound themselves.
    const std::optional<ClaimRequest> gap = ClaimRequest::Read(QByteArray(alternatives).replace("Or2Queue=offsite", "Or2Queue=nowhere") + "End=1\r\n");
    ASSERT_TRUE(gap);
    EXPECT_EQ(gap->Or, (QList<ClaimEntry>{{Queue::Offsite, "1", "s1.lws"}}));
    // 600000 ms is beyond what a beacon may promise, while the 5000 ms of the round trip above is
    // accepted.
    EXPECT_FALSE(AnsweringBeacon::Read("Counter=1\r\nAnswerWithinMs=600000\r\nEnd=1\r\n")) << "a wait of ten minutes";
}

// The stem "node.run" ties a request to its answer: it is cut from the request's file name and
// gives the answer's name without being split into node and run.
TEST(ClaimExchange, ARequestsFileNameNamesItsRun)
{
    EXPECT_EQ(RequestFileName("node1", "00000000000000aa"), QStringLiteral("node1.00000000000000aa.request"));
    EXPECT_EQ(RunOfRequest("node1.00000000000000aa.request"), QStringLiteral("node1.00000000000000aa"));
    EXPECT_EQ(AnswerFileNameOfRun("node1.00000000000000aa"), AnswerFileName("node1", "00000000000000aa"));
    // Refused are another ending, an empty stem, the beacon's file and a name with a folder in it.
    for (const char *name : {"node1.answer", ".request", "answering.txt", "a/b.request"})
        EXPECT_FALSE(RunOfRequest(QString::fromLatin1(name))) << name;
}

} // namespace
} // namespace starvane
