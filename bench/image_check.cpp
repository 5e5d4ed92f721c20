// The fault campaign's look at the images on the server: each path read from standard input
// must decode as a PNG of the size given. Prints a line for each image that does not, then
//   checked=N broken=M
// and exits 1 when an image is broken.
//
//   image_check WIDTH HEIGHT < paths

#include <QGuiApplication>
#include <QImageReader>
#include <QTextStream>
#include <cstdio>

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    bool widthOk = false;
    bool heightOk = false;
    const int width = arguments.value(1).toInt(&widthOk);
    const int height = arguments.value(2).toInt(&heightOk);
    constexpr int kMostSide = 16384;
    if (arguments.size() != 3 || !widthOk || !heightOk || width < 1 || height < 1 || width > kMostSide || height > kMostSide) {
        std::fprintf(stderr, "usage: image_check WIDTH HEIGHT < paths (sides from 1 to %d)\n", kMostSide);
        return 2;
    }
    QTextStream in(stdin);
    int checked = 0;
    int broken = 0;
    for (QString path = in.readLine(); !path.isNull(); path = in.readLine()) {
        if (path.isEmpty())
            continue;
        ++checked;
        QImageReader reader(path, "png");
        const QImage image = reader.read();
        QString problem;
        if (image.isNull())
            problem = QStringLiteral("does not decode: ") + reader.errorString();
        else if (image.size() != QSize(width, height))
            problem = QStringLiteral("is %1 x %2").arg(image.width()).arg(image.height());
        if (problem.isEmpty())
            continue;
        ++broken;
        std::printf("broken: %s %s\n", qPrintable(path), qPrintable(problem));
    }
    std::printf("checked=%d broken=%d\n", checked, broken);
    return broken > 0 ? 1 : 0;
}
