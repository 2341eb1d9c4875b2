/*
 * Runs the callback from a zero timer inside a local event loop, returns that loop's exit code and
 * then clears the thread's quit flag.
 */
#include "ApplicationExit.h"

#include <QEventLoop>
#include <QTimer>
#include <QtCore/private/qobject_p.h>
#include <QtCore/private/qthread_p.h>

namespace velmora::test {

int applicationExitCodeOf(const std::function<void()> &fn)
{
    QEventLoop loop;
    QTimer::singleShot(0, &loop, [&] {
        fn();
        // Queued behind what fn posted; it ends the loop when fn did not.
        QTimer::singleShot(0, &loop, [&loop] { loop.exit(0); });
    });
    const int code = loop.exec();
    QObjectPrivate::get(&loop)->threadData.loadRelaxed()->quitNow = false;
    return code;
}

} // namespace velmora::test
