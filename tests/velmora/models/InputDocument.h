#pragma once
// The rich-text document of an input box for the conversation model's tests: a QML TextEdit
// whose QQuickTextDocument the model reads, as the conversation pane hands it over.

#include <QObject>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickTextDocument>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextImageFormat>
#include <QUrl>

#include <memory>

namespace velmora::test {

// The rich-text document of an input box, as the conversation pane has one.
class InputDocument {
public:
    InputDocument()
    {
        m_component.setData("import QtQuick 2.15\nTextEdit { textFormat: TextEdit.RichText }", QUrl());
        m_item.reset(m_component.create());
    }
    QQuickTextDocument *quick() { return m_item ? m_item->property("textDocument").value<QQuickTextDocument *>() : nullptr; }
    QTextDocument *document() { return quick()->textDocument(); }
    static void image(QTextCursor &cursor, const QString &name)
    {
        QTextImageFormat format;
        format.setName(name);
        cursor.insertImage(format);
    }

private:
    QQmlEngine m_engine;
    QQmlComponent m_component{&m_engine};
    std::unique_ptr<QObject> m_item;
};

} // namespace velmora::test
