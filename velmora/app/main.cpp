// velmora's entry: brings the process up in a fixed order, runs the event loop, tears
// down in reverse and, on exit code 773, starts a fresh copy of itself.

#include "app/AppDirectories.h"
#include "app/AppTranslations.h"
#include "app/AppVersion.h"
#include "app/CrashDumpHandler.h"
#include "app/DescriptorLimit.h"
#include "app/ProfileModes.h"
#include "app/QuitSignals.h"
#include "app/Restart.h"
#include "app/ServiceWiring.h"
#include "app/SingleApplication.h"
#include "app/ThreadCryptoState.h"
#include "business/proto/ProtoLogBridge.h"
#include "util/base/LogHandler.h"
#include "util/base/Logger.h"

#include <QDebug>
#include <QFont>
#include <QIcon>
#include <QLocale>

#include <memory>
#include <sys/stat.h>

int main(int argc, char *argv[])
{
    using namespace velmora;

    // Before anything opens one: a run short of descriptors would fail somewhere inside.
    if (!DescriptorLimit::enough())
        return 1;
    // What velmora creates (settings, databases and their journals, logs, attachments,
    // screenshots) is its owner's alone from the start; workbench inherits this.
    ::umask(077);
    qSetMessagePattern(QString::fromLatin1(LogHandler::kMessagePattern));
    // Before any thread of the program exists.
    initialiseCryptoLibrary();

    int code = 0;
    QString executable;
    {
        // Before the application object: its single-instance decision reads the settings
        // (where the stores live), which lie in the organization's folders.
        QCoreApplication::setOrganizationName(QStringLiteral("Harbrook"));
        QCoreApplication::setOrganizationDomain(QStringLiteral("harbrook.com"));
        // A second start of the profile ends in here, before the log below exists: what it
        // warns reaches standard error only.
        auto app = std::make_unique<SingleApplication>(argc, argv, 1000);
        // The session's end and a terminal's ^C quit as the person's Quit does.
        auto quitSignals = std::make_unique<QuitSignals>();
        QApplication::setWindowIcon(QIcon(QStringLiteral(":/appicon/velmora.ico")));

        auto font = std::make_unique<QFont>(QStringLiteral("Microsoft YaHei"));
        QApplication::setFont(*font);

        auto logger = std::make_unique<Logger>(logDir());
        qDebug().noquote().nospace() << "VERSION: " << version::kVersion << " BUILD " << version::kBuild
                                     << " (REVISION " << version::kRevision << ")";
        ProtoLogBridge::install();
        // An older version, or a person's hand, may have left the profile open to others.
        tightenProfile();

        const QLocale language(QLocale::Chinese, QLocale::China);
        QLocale::setDefault(language);
        auto translations = std::make_unique<AppTranslations>(language, QStringLiteral(":/langs/zh-CN.qm"));

        CrashDumpHandler::install();
        // Services, models and the first screen; the service threads stop as the loop quits.
        auto wiring = std::make_unique<ServiceWiring>();

        code = QApplication::exec();
        if (code == kRestartExitCode)
            executable = QCoreApplication::applicationFilePath();

        wiring.reset();
        translations.reset();
        logger.reset();
        font.reset();
        quitSignals.reset();
        app.reset();
    }
    return finishRun(code, executable);
}
