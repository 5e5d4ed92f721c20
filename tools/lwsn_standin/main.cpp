// A stand-in for LightWave's ScreamerNet renderer in batch mode, for machines without
// LightWave: it speaks the job/ack file protocol and writes real PNG images at the scene's
// output prefixes, taking a configurable time per frame.
//
//   lwsn.exe -2 -c<config folder> <job file> <ack file>
//
// Environment: LWSN_STANDIN_FRAME_MS (time per frame, default 500),
// LWSN_STANDIN_CRASH_AT_FRAME (exit with status 3 on reaching that frame),
// LWSN_STANDIN_CRASH_ON_SCENE (the same on every frame of a scene of that file name, as a
// machine missing a plugin the scene needs would). An image it
// cannot write is reported as "Write Error: <path>" on standard error. On Windows,
// LWSN_STANDIN_REPORT names a file that gets how it was started: its command line as Windows
// handed it over, its priority class and its window's state.

#include "core/scene_file.h"
#include "core/text.h"
#include "core/tile_region.h"

#include <QBuffer>
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QThread>
#include <array>
#include <cstdio>
#include <optional>
#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace {

// The job file is polled, so a new command can wait this long before it is seen, plus whatever
// time the command before it is still taking.
constexpr int kPollMs = 50;
constexpr int kDefaultFrameMs = 500;
constexpr int kCrashExitCode = 3;

// What rendering needs from a scene file. The size defaults stand when the file cannot be loaded
// or has no usable "FrameSize" line. An absent prefix means no image of that kind is written, so
// after a failed load a render still runs through its frames and ends in "Ready", but leaves no
// files.
struct Scene {
    int Width = 640;
    int Height = 480;
    std::optional<QString> RgbPrefix;
    std::optional<QString> AlphaPrefix;
    std::optional<starvane::RegionLimits> Region;
};

// Job lines are bytes; the paths in them are the file system's bytes (see PathText).
QString ReadFirstLine(const QString &path)
{
    QFile file(path);
    // The empty string returned here equals the initial LastText, so StandIn can be started before
    // the job file exists and simply goes on polling.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return starvane::TrimLow(starvane::FromBytes(file.readLine()));
}

void WriteAck(const QString &path, const QString &text)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(starvane::ToBytes(text) + "\r\n");
}

// Turns a path from a job line or scene into one this system can open: "Scenes\a.lws" with the
// content folder "C:/proj" becomes "C:/proj/Scenes/a.lws". Absolute paths, and any path while no
// content folder is set, are not joined to anything.
QString ResolvePath(const QString &contentDir, const QString &text)
{
    QString path = starvane::PathFromText(text);
    // Needed before the test and the join below: where the backslash is no separator, Qt would
    // take "Scenes\a.lws" for a single file name.
    path.replace(u'\\', u'/');
    if (QDir::isAbsolutePath(path) || contentDir.isEmpty())
        return path;
    return QDir(contentDir).filePath(path);
}

Scene LoadScene(const QString &path, const QString &contentDir)
{
    Scene scene;
    starvane::SceneFile file;
    if (!file.Load(ResolvePath(contentDir, path)))
        return scene;
    if (const std::optional<QString> prefix = file.ImagePrefix(starvane::ImageKind::Rgb))
        scene.RgbPrefix = ResolvePath(contentDir, *prefix);
    if (const std::optional<QString> prefix = file.ImagePrefix(starvane::ImageKind::Alpha))
        scene.AlphaPrefix = ResolvePath(contentDir, *prefix);
    // The lines only a renderer reads: the first "FrameSize" (never "GlobalFrameSize") and
    // the limited region.
    bool sizeSeen = false;
    // The switch and the limits are separate lines and may come in either order. The limits are
    // therefore kept as they are found and dropped after the loop unless the last "LimitedRegion"
    // line turned them on.
    bool regionOn = false;
    for (const QString &raw : std::as_const(file.Lines)) {
        const QStringList words = starvane::TrimLow(raw).split(u' ', Qt::SkipEmptyParts);
        if (words.size() >= 3 && words[0] == u"FrameSize" && !sizeSeen) {
            // toInt gives 0 for text that is not a number, and a QImage with a side of 0 is null.
            // The lower bound turns "FrameSize 0 480" into an image of 1 by 480.
            scene.Width = std::max(1, words[1].toInt());
            scene.Height = std::max(1, words[2].toInt());
            sizeSeen = true;
        } else if (words.size() >= 2 && words[0] == u"LimitedRegion") {
            regionOn = words[1] != u"0";
        } else if (const std::optional<starvane::RegionLimits> limits = starvane::ParseRegionLimits(raw)) {
            scene.Region = limits;
        }
    }
    if (!regionOn)
        scene.Region.reset();
    return scene;
}

// Seven-segment digits, so the frame number shows without any font.
constexpr std::array<unsigned, 10> kSegments = {0x3F, 0x06, 0x5B, 0x4F, 0x66, 0x6D, 0x7D, 0x07, 0x7F, 0x6F};
// The middle bar alone: the sign of a frame before zero, which scenes may start at.
constexpr unsigned kMinusSegments = 0x40;

unsigned SegmentsOf(QChar c)
{
    return c.isDigit() ? kSegments[size_t(c.digitValue())] : kMinusSegments;
}

void DrawNumber(QImage &image, int number, const QRect &area, QRgb colour)
{
    const QString digits = QString::number(number);
    const int w = std::max(4, area.width() / (static_cast<int>(digits.size()) * 3 + 1));
    const int h = w * 2;
    const int t = std::max(1, w / 5);
    int x = area.left() + w / 2;
    const int y = area.top() + (area.height() - h) / 2;
    for (const QChar c : digits) {
        const unsigned s = SegmentsOf(c);
        const std::array<QRect, 7> bars = {QRect(x, y, w, t), QRect(x + w - t, y, t, h / 2),
                                           QRect(x + w - t, y + h / 2, t, h / 2), QRect(x, y + h - t, w, t),
                                           QRect(x, y + h / 2, t, h / 2), QRect(x, y, t, h / 2),
                                           QRect(x, y + h / 2 - t / 2, w, t)};
        for (int b = 0; b < 7; ++b) {
            if ((s >> b) & 1U) {
                const QRect r = bars[b].intersected(image.rect());
                for (int yy = r.top(); yy <= r.bottom(); ++yy)
                    for (int xx = r.left(); xx <= r.right(); ++xx)
                        image.setPixel(xx, yy, colour);
            }
        }
        x += w * 3;
    }
}

// The image has the full frame size even with a limited region; the pixels outside the region stay
// black.
QImage RenderFrame(const Scene &scene, int frame, bool alpha)
{
    QImage image(scene.Width, scene.Height, QImage::Format_RGB32);
    image.fill(qRgb(0, 0, 0));
    QRect area = image.rect();
    if (scene.Region)
        area = starvane::RegionRect(*scene.Region, image.size());
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            // Spreads 0..255 over the width: at 640 pixels, x = 0 gives 0 and x = 639 gives 255.
            // The max avoids a division by zero in an image one pixel wide.
            const int v = (x * 255) / std::max(1, scene.Width - 1);
            image.setPixel(x, y, alpha ? qRgb(255, 255, 255) : qRgb(v, (y * 255) / std::max(1, scene.Height - 1), 96));
        }
    }
    DrawNumber(image, frame, area, alpha ? qRgb(128, 128, 128) : qRgb(255, 255, 255));
    return image;
}

// The frame number is padded to at least four digits: frame 7 of "out/shot_" goes to
// "out/shot_0007.png", while 12345 keeps its five. A failed write does not stop the batch.
void SaveImage(const QImage &image, const QString &prefix, int frame)
{
    // Written straight to its final name, as a real renderer does: a failed write (a full
    // disk) leaves what was written, and the failure is only said on the console.
    // (QImage::save does not notice a write that fails part-way, so the image is encoded
    // first and written in one checked piece.)
    const QString path = prefix + QStringLiteral("%1.png").arg(frame, 4, 10, QChar(u'0'));
    QByteArray encoded;
    QBuffer buffer(&encoded);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    QFile file(path);
    // Unbuffered, so that the count write returns is what the system accepted; with a buffer, a
    // full disk might show only at the flush on closing, after the check.
    const bool written = file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)
                         && file.write(encoded) == encoded.size();
    if (!written) {
        std::fprintf(stderr, "Write Error: %s\n", QFile::encodeName(path).constData());
        std::fflush(stderr);
    }
}

class StandIn {
public:
    StandIn(QString job, QString ack) : JobPath(std::move(job)), AckPath(std::move(ack)) {}

    int Run()
    {
        for (;;) {
            const QString text = ReadFirstLine(JobPath);
            // Only a change of text counts as a command, so an unchanged "wait" is not acted on at
            // every poll. To repeat a command, the job file must hold something else in between.
            if (text != LastText) {
                LastText = text;
                if (const std::optional<int> exitCode = Act(text))
                    return *exitCode;
            }
            QThread::msleep(kPollMs);
        }
    }

private:
    enum class Pending { None, Init, Content, Load, Render };

    // Returns the exit code when the process is to end, or nothing to go on polling.
    std::optional<int> Act(const QString &text)
    {
        const QStringList words = text.split(u' ', Qt::SkipEmptyParts);
        if (text == u"init") {
            Ack(QStringLiteral("Initializing"), Pending::Init);
        } else if (text.startsWith(u"content ")) {
            // Cut from the text rather than taken from words, so that a path with spaces stays
            // whole; 8 is the length of "content ".
            Argument = text.mid(8);
            Ack(QStringLiteral("Setting content directory"), Pending::Content);
        } else if (text.startsWith(u"load ")) {
            Argument = text.mid(5);
            Ack(QStringLiteral("Loading"), Pending::Load);
        } else if (words.size() == 4 && words[0] == u"render" && ParseRender(words)) {
            Ack(QStringLiteral("Rendering frame %1").arg(First), Pending::Render);
        } else if (text == u"quit") {
            WriteAck(AckPath, QStringLiteral("Offline"));
            return 0;
        } else if (text == u"wait") {
            return Proceed();
        } else {
            LastText.clear(); // half written, perhaps: read it again at the next poll
        }
        return std::nullopt;
    }

    // Step must be positive, since RenderBatch counts up from First and would otherwise not get to
    // Last. A refused line falls through to the last branch of Act and is read again.
    bool ParseRender(const QStringList &words)
    {
        bool a = false, b = false, c = false;
        First = words[1].toInt(&a);
        Last = words[2].toInt(&b);
        Step = words[3].toInt(&c);
        return a && b && c && Step > 0;
    }

    void Ack(const QString &text, Pending next)
    {
        WriteAck(AckPath, text);
        Waiting = next;
    }

    std::optional<int> Proceed()
    {
        const Pending pending = std::exchange(Waiting, Pending::None);
        switch (pending) {
        case Pending::None: return std::nullopt;
        case Pending::Init: break;
        case Pending::Content: ContentDir = starvane::PathFromText(Argument); break;
        case Pending::Load:
            Loaded = LoadScene(Argument, ContentDir);
            LoadedPath = Argument;
            break;
        case Pending::Render:
            if (const std::optional<int> exitCode = RenderBatch())
                return exitCode;
            break;
        }
        WriteAck(AckPath, QStringLiteral("Ready"));
        return std::nullopt;
    }

    std::optional<int> RenderBatch()
    {
        const int frameMs = qEnvironmentVariableIsSet("LWSN_STANDIN_FRAME_MS")
                                ? qEnvironmentVariableIntValue("LWSN_STANDIN_FRAME_MS")
                                : kDefaultFrameMs;
        bool crashSet = false;
        const int crashAt = qEnvironmentVariableIntValue("LWSN_STANDIN_CRASH_AT_FRAME", &crashSet);
        const QString crashScene = qEnvironmentVariable("LWSN_STANDIN_CRASH_ON_SCENE");
        const bool crashOnScene = !crashScene.isEmpty() && QFileInfo(starvane::PathFromText(LoadedPath)).fileName() == crashScene;
        for (int frame = First; frame <= Last; frame += Step) {
            if ((crashSet && frame == crashAt) || crashOnScene)
                return kCrashExitCode;
            WriteAck(AckPath, QStringLiteral("Rendering frame %1").arg(frame));
            QThread::msleep(static_cast<unsigned long>(std::max(0, frameMs)));
            if (Loaded.RgbPrefix)
                SaveImage(RenderFrame(Loaded, frame, false), *Loaded.RgbPrefix, frame);
            if (Loaded.AlphaPrefix)
                SaveImage(RenderFrame(Loaded, frame, true), *Loaded.AlphaPrefix, frame);
        }
        return std::nullopt;
    }

    QString JobPath;
    QString AckPath;
    QString LastText;
    QString Argument;
    QString ContentDir;
    Pending Waiting = Pending::None;
    Scene Loaded;
    QString LoadedPath;
    int First = 0;
    int Last = 0;
    int Step = 1;
};

#ifdef Q_OS_WIN
void ReportStart()
{
    const QString path = qEnvironmentVariable("LWSN_STANDIN_REPORT");
    if (path.isEmpty())
        return;
    STARTUPINFOW startup{};
    GetStartupInfoW(&startup);
    const bool minimized = (startup.dwFlags & STARTF_USESHOWWINDOW) && startup.wShowWindow == SW_SHOWMINNOACTIVE;
    const DWORD priority = GetPriorityClass(GetCurrentProcess());
    const char *priorityName = priority == IDLE_PRIORITY_CLASS ? "idle" : priority == NORMAL_PRIORITY_CLASS ? "normal" : "other";
    const QString text = QStringLiteral("command line: ") + QString::fromWCharArray(GetCommandLineW()) + QStringLiteral("\npriority: ")
                         + QString::fromLatin1(priorityName) + QStringLiteral("\nwindow: ")
                         + QString::fromLatin1(minimized ? "minimized" : "default") + u'\n';
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(text.toUtf8());
}
#endif

} // namespace

int main(int argc, char **argv)
{
#ifdef Q_OS_WIN
    ReportStart();
#endif
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    if (args.size() != 4 || args[0] != u"-2" || !args[1].startsWith(u"-c")) {
        std::fprintf(stderr, "usage: lwsn.exe -2 -c<config folder> <job file> <ack file>\n");
        return 2;
    }
    return StandIn(args[2], args[3]).Run();
}
