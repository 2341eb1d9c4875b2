// workbench's entry: velmora starts it with the log folder, a first command and an
// optional poll switch, and drives it over standard input and output.

#include "Workbench.h"
#include "WorkbenchUi.h"

#include "app/AppVersion.h"
#include "util/ServerTrust.h"
#include "util/base/LogHandler.h"

#include <QApplication>
#include <QDebug>
#include <QFont>
#include <QIcon>
#include <QLocale>
#include <QTranslator>

#include <memory>

int main(int argc, char *argv[])
{
    using namespace velmora;

    if (argc < 3)
        return -1;

    qSetMessagePattern(QString::fromLatin1(LogHandler::kMessagePattern));
    LogHandler::install(QString::fromLocal8Bit(argv[1]), QStringLiteral("Workbench"));
    qDebug().noquote().nospace() << "VERSION: " << version::kVersion << " BUILD " << version::kBuild
                                 << " (REVISION " << version::kRevision << ")";
    QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
    QCoreApplication::setOrganizationName(QStringLiteral("Harbrook"));
    QCoreApplication::setOrganizationDomain(QStringLiteral("harbrook.com"));
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
    // QtWebEngine shares OpenGL contexts with the widgets: set before the application.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);

    int code = 0;
    {
        auto app = std::make_unique<QApplication>(argc, argv);
        // The private server's CA that velmora trusts, before anything connects.
        ServerTrust::install(qEnvironmentVariable(ServerTrust::kCaFileVariable));
        QApplication::setWindowIcon(QIcon(QStringLiteral(":/icon/velmora.ico")));
        QFont font(QStringLiteral("Microsoft YaHei"));
        font.setPixelSize(12);
        QApplication::setFont(font);

        auto translator = std::make_unique<QTranslator>();
        if (!translator->load(QStringLiteral(":/langs/workbench.zh-CN.qm")))
            qWarning() << "Fail to load the workbench translation";
        QCoreApplication::installTranslator(translator.get());

        const bool poll = argc < 4 || argv[3][0] == '1';
        auto workbench = std::make_unique<Workbench>(poll);
        auto ui = std::make_unique<WorkbenchUi>(workbench.get());
        workbench->handleProxyCommand(QString::fromLocal8Bit(argv[2]));

        code = QApplication::exec();

        ui.reset();
        workbench.reset();
        translator.reset();
    }
    LogHandler::uninstall();
    return code;
}
