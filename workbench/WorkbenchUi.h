#pragma once
// The user interface root: binds itself to the controller, owns the main window and asks
// the user to authorise an app. GUI thread only.

#include <QObject>

#include <memory>

namespace velmora {

struct AppRecord;
class MainWindow;
class Workbench;

class WorkbenchUi : public QObject {
    Q_OBJECT

public:
    // Binds to the controller, creates the main window and shows it.
    explicit WorkbenchUi(Workbench *workbench, QObject *parent = nullptr);
    ~WorkbenchUi() override;

    Workbench *workbench() const { return m_workbench; }
    MainWindow *mainWindow() const { return m_mainWindow.get(); }

    bool openApp(const AppRecord &app);

    // Runs the authorisation dialog modally. True only when the user authorised; closing
    // the dialog (button or Escape) also closes the app's tab.
    bool confirmAuthorization(const QString &name, const QString &icon, const QString &key);

private:
    Workbench *m_workbench;
    std::unique_ptr<MainWindow> m_mainWindow;
};

} // namespace velmora
