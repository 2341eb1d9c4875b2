/*
 * Passes the controller's requests to the main window and reduces the authorisation dialog's
 * result to yes or no.
 */
#include "WorkbenchUi.h"

#include "AppRecord.h"
#include "MainWindow.h"
#include "WorkAuthorizeUi.h"
#include "Workbench.h"

namespace velmora {

WorkbenchUi::WorkbenchUi(Workbench *workbench, QObject *parent)
    : QObject(parent)
    , m_workbench(workbench)
{
    // m_mainWindow is still null here, so bindUi must not reach for the window.
    m_workbench->bindUi(this);
    m_mainWindow = std::make_unique<MainWindow>(this);
    m_mainWindow->show();
}

// Defined here because unique_ptr needs the complete MainWindow type to delete it.
WorkbenchUi::~WorkbenchUi() = default;

bool WorkbenchUi::openApp(const AppRecord &app)
{
    return m_mainWindow->openApp(app);
}

bool WorkbenchUi::confirmAuthorization(const QString &name, const QString &icon, const QString &key)
{
    auto *dialog = new WorkAuthorizeUi(name, icon, m_mainWindow.get());
    const int result = dialog->exec();
    // Any result other than Closed leaves the tab open, even when authorisation was not given.
    if (result == WorkAuthorizeUi::Closed)
        m_mainWindow->closeApp(key);
    return result == WorkAuthorizeUi::Authorized;
}

} // namespace velmora
