/*
 * Polls the application's top-level widgets every 10 ms from construction on and sends a simulated
 * click or key press to each visible WorkAuthorizeUi, reading the chosen answer afresh each time.
 */
#include "DialogResponder.h"

#include "WorkAuthorizeUi.h"

#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

namespace velmora::test {

DialogResponder::DialogResponder(Answer answer)
    : m_answer(answer)
{
    connect(&m_timer, &QTimer::timeout, this, &DialogResponder::check);
    m_timer.start(10);
}

void DialogResponder::check()
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        auto *dialog = qobject_cast<WorkAuthorizeUi *>(widget);
        // A dialog that is hidden but not yet deleted is passed over, so it is not counted again.
        if (!dialog || !dialog->isVisible())
            continue;
        // Counted before the input goes out, so code run by the click already sees the new number.
        ++m_answered;
        switch (m_answer) {
        case Answer::Authorize:
            QTest::mouseClick(dialog->findChild<QPushButton *>("authorizeBtn"), Qt::LeftButton);
            break;
        case Answer::NotNow:
            QTest::mouseClick(dialog->findChild<QPushButton *>("cancelBtn"), Qt::LeftButton);
            break;
        case Answer::CloseButton:
            QTest::mouseClick(dialog->findChild<QToolButton *>("closeBtn"), Qt::LeftButton);
            break;
        case Answer::Escape:
            QTest::keyClick(dialog, Qt::Key_Escape);
            break;
        }
    }
}

} // namespace velmora::test
