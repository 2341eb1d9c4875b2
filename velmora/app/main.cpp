#include "app/AppDirectories.h"
#include "util/base/Logger.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Harbrook"));
    velmora::Logger logger(velmora::logDir());
    return app.exec();
}
