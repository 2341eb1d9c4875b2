// Build-time tool: renders the screens' SVG artwork into the PNG and ICO files that the
// resources name.
//   render_screen_art <output directory> <source.svg>=<name.png|name.jpg|name.ico>@<size> ...
// where <size> is <pixels> for a square or <width>x<height>.
// Fails (exit 1) when a source does not load or a file cannot be written.

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QRegularExpression>
#include <QSize>
#include <QSvgRenderer>

#include <cstdio>

namespace {

bool render(const QString &source, const QString &target, QSize size)
{
    QSvgRenderer renderer(source);
    if (!renderer.isValid()) {
        std::fprintf(stderr, "cannot load %s\n", qPrintable(source));
        return false;
    }
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    renderer.render(&painter);
    painter.end();
    QDir().mkpath(QFileInfo(target).absolutePath());
    QImageWriter writer(target);
    if (!writer.write(image)) {
        std::fprintf(stderr, "cannot write %s: %s\n", qPrintable(target),
                     qPrintable(writer.errorString()));
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3) {
        std::fprintf(stderr, "usage: %s <output directory> <source.svg>=<name>@<size> ...\n",
                     argv[0]);
        return 1;
    }
    const QDir output(args.at(1));
    static const QRegularExpression job(QStringLiteral("^(.+)=(.+)@(\\d+)(?:x(\\d+))?$"));
    for (int i = 2; i < args.size(); ++i) {
        const QRegularExpressionMatch match = job.match(args.at(i));
        if (!match.hasMatch()) {
            std::fprintf(stderr, "bad job %s\n", qPrintable(args.at(i)));
            return 1;
        }
        const int width = match.captured(3).toInt();
        const int height = match.captured(4).isEmpty() ? width : match.captured(4).toInt();
        if (!render(match.captured(1), output.filePath(match.captured(2)), QSize(width, height)))
            return 1;
    }
    return 0;
}
