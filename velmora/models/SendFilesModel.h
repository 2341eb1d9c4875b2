#pragma once
// The files the user is about to send (context property "sendFilesModel"): chosen in a
// file dialog, dropped on the window, or a fresh screenshot. A choice is checked against
// the limits (at most 10 files, each of 1 byte to 20 MiB, no directories); a refused
// choice is told to the user as an AppSignals "Notice" prompt and keeps the previous
// lists. An accepted one gives the confirmation lines ("[image]", "[video]" or "[file]"
// and the file's name, the kind judged by the name) and the paths handed on by
// sendSelectedFiles.
//
// Threads: GUI thread only. Failure: only the prompts above; nothing else is reported.

#include "business/message/MessageEnums.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariantList>

namespace velmora {

class ScreenShotModel;

class SendFilesModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariantList fileNameList READ fileNameList NOTIFY fileListReady)
public:
    // Takes every finished screenshot of the model as the new list; does not own it.
    explicit SendFilesModel(ScreenShotModel *screenShotModel, QObject *parent = nullptr);

    QVariantList fileNameList() const { return m_fileNameList; }

    Q_INVOKABLE void chooseFiles(const QList<QUrl> &urls);
    Q_INVOKABLE void sendSelectedFiles(int perm);

signals:
    void sendFiles(const QList<QString> &fileList, velmora::MessagePermission perm, bool deleteOrigin);
    void fileListReady();

public slots:
    void onScreenShotFinished(const QString &shotFile);

private:
    void setFiles(const QList<QString> &paths);
    static void showPrompt(const QString &text);

    QVariantList m_fileNameList;
    QList<QString> m_fileList;
    ScreenShotModel *m_screenShotModel;
};

} // namespace velmora
