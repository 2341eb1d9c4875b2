#pragma once
// Answers the authorisation dialog for a test: the dialog runs a nested event loop, so a
// timer inside that loop finds the visible dialog and gives it the chosen answer.

#include <QObject>
#include <QTimer>

namespace velmora::test {

class DialogResponder : public QObject {
    Q_OBJECT

public:
    enum class Answer { Authorize, NotNow, CloseButton, Escape };

    explicit DialogResponder(Answer answer);

    void setAnswer(Answer answer) { m_answer = answer; }
    // How many dialogs it has answered.
    int answered() const { return m_answered; }

private:
    void check();

    QTimer m_timer;
    Answer m_answer;
    int m_answered = 0;
};

} // namespace velmora::test
