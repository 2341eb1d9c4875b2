#pragma once
// Fails screen tests on QML warnings. It collects every message from its creation; a
// message counts when it is a warning or worse and comes from the "qml" category (console
// warnings, appUi.warn), names a QML location ("qrc:/...", "file:...qml:12"), as the
// engine's binding, type and script errors do, or is a canvas's ("Context2D: ..."). A test declares the ones it causes with
// expect(); check() returns the others and starts over. While armed, messages go to the
// gate only. C++ tests arm it once and check after each step; QML tests through
// ScreenTestCase (context property "gate"): its init() arms the gate over the handler Qt
// Test installs, its cleanup() checks and disarms, so messages between tests reach Qt
// Test's log. GUI thread only; one gate per process.

#include "LogCapture.h"

#include <QObject>
#include <QStringList>

#include <memory>

namespace velmora::test {

class QmlWarningGate : public QObject {
    Q_OBJECT
public:
    explicit QmlWarningGate(QObject *parent = nullptr);
    ~QmlWarningGate() override;

    // Starts collecting, or puts the gate's handler back on top when another was installed
    // over it.
    Q_INVOKABLE void arm();
    // Stops collecting and gives the handler back.
    Q_INVOKABLE void disarm();
    // Lets warnings that contain the text pass until the next check().
    Q_INVOKABLE void expect(const QString &text);
    // True when a message since the last check() contains the text, counted or not.
    Q_INVOKABLE bool seen(const QString &text) const;
    // How many messages since the last check() contain the text; callable from any thread.
    Q_INVOKABLE int timesSeen(const QString &text) const;
    // The counted warnings not expected since the last check(), and a line when the gate
    // was not armed or another handler replaced it (its messages are lost); then forgets
    // them and the expectations.
    Q_INVOKABLE QStringList check();
    // The same without forgetting.
    Q_INVOKABLE QStringList pending() const;

    static bool counts(const LogCapture::Entry &entry);

private:
    std::unique_ptr<LogCapture> m_capture;
    QStringList m_expected;
};

// The exit code of a Qt Quick Test program: its failures, else 1 when QML warnings came
// after the last check (each is printed), else 0.
int quickTestExitCode(int failures, const QStringList &unchecked);

} // namespace velmora::test
