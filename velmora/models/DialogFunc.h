#pragma once
// Answers to the screens about conversation types and deregistered accounts (context
// property "dialogFunc"). GUI thread; no failures.

#include <QObject>
#include <QtGlobal>

namespace velmora {

class DialogFunc : public QObject {
    Q_OBJECT
public:
    explicit DialogFunc(QObject *parent = nullptr) : QObject(parent) {}

    Q_INVOKABLE bool isSelf(int dialogType) const { return dialogType == 0; }
    Q_INVOKABLE bool isP2P(int dialogType) const { return dialogType == 1; }
    Q_INVOKABLE bool isGroup(int dialogType) const { return dialogType == 2; }
    Q_INVOKABLE bool isNotification(int dialogType) const { return dialogType == 10; }
    // Whether the stored account is marked deregistered.
    Q_INVOKABLE bool isCancellationUser(qint64 id) const;
};

} // namespace velmora
