#pragma once
// Small pure pieces of the FTP protocol: reply assembly, passive-mode parsing, listing lines.
// Each parser answers "no" (an empty optional) on a field it cannot trust.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>

namespace starvane {

// A server's reply: its code and its lines. Code 0 is a refusal of the client's own, made
// before any command went (an argument that would split on the wire, a file it cannot read).
struct FtpReply {
    int Code = 0;
    QStringList Lines;
    bool IsPreliminary() const { return Code >= 100 && Code < 200; }
    bool IsPositive() const { return Code >= 200 && Code < 300; }
    bool IsIntermediate() const { return Code >= 300 && Code < 400; }
    // Refused for good, by the protocol's reckoning: the same command is refused again.
    bool IsPermanentNegative() const { return Code >= 500 && Code < 600; }
    // The lines as one, for messages: "550 No such file".
    QString Text() const { return Lines.join(u' ').trimmed(); }
    static FtpReply OfClient(const QString &text) { return {0, {text}}; }
    bool operator==(const FtpReply &) const = default;
};

// Collects control-connection bytes and hands out complete replies. A multi-line reply
// ("123-" ... "123 ") comes out as one reply, however the bytes were cut by the network.
class ReplyAssembler {
public:
    void Feed(const QByteArray &bytes);
    std::optional<FtpReply> Next();
    // A line that is no reply at all (no three-digit code) makes the stream unusable.
    bool IsBroken() const { return Broken; }
    void Clear();

private:
    QByteArray Pending;
    FtpReply Partial;
    bool InMultiLine = false;
    bool Broken = false;
};

struct PassiveTarget {
    QString Host;
    quint16 Port = 0;
};

// "227 Entering Passive Mode (h1,h2,h3,h4,p1,p2)".
std::optional<PassiveTarget> ParsePasvReply(const QString &text);
// "229 Entering Extended Passive Mode (|||port|)".
std::optional<quint16> ParseEpsvReply(const QString &text);
// The folder of a PWD reply: '257 "/a ""quoted"" b" is the current directory'.
std::optional<QString> ParsePwdReply(const QString &text);
// An argument that would split into two commands on the wire.
bool HasLineBreak(const QString &argument);

} // namespace starvane
