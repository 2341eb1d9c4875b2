#pragma once
// The reader of velmora's commands: a thread that reads standard input (or another
// descriptor) line by line and hands each line, decoded as UTF-8, to the GUI thread.
//
// Thread: created, started and stopped on the GUI thread; run() on its own thread.
// proxyCommandReceived is emitted on the reader thread; connect it queued or automatic.
// At the end of input it logs and asks the application to quit (queued, so every line
// read before is handled first). A read error counts as the end of input.
// stop() ends the thread without cancelling it inside a read: the thread waits on the
// input and a stop pipe together and returns when the pipe is written.

#include <QThread>

namespace velmora {

class PollerThread : public QThread {
    Q_OBJECT

public:
    explicit PollerThread(int inputFd, QObject *parent = nullptr);
    // Stops and joins the thread.
    ~PollerThread() override;

    // Tells the thread to end and waits for it. Safe to call more than once.
    void stop();

signals:
    void proxyCommandReceived(const QString &data);

protected:
    void run() override;

private:
    // Emits every complete line held in pending, leaving the unfinished rest.
    void emitLines(QByteArray &pending);
    void emitLine(QByteArray line);

    int m_inputFd;
    int m_stopPipe[2] = {-1, -1};
};

} // namespace velmora
