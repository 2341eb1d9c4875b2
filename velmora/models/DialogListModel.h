#pragma once
// The conversation list of the main window ("dialogListModel"): one row per conversation of
// the dialog service, pinned rows first, then by touch time, newest first. Each row is one
// role, "dialog", whose value is a compact JSON object (id, type, flags, name, group type,
// snippet, time, unread counts, portrait, mention and draft flags). It mirrors the dialog
// service's signals, hands every user action on a row back to the service, keeps the row of
// the open conversation (activeIndex) through insertions, moves and removals, and counts the
// unread messages of the conversations that are not muted (totalUnread).
//
// The total is kept, not counted again: each row holds its share (the count the dialog
// service stored for it, 0 when muted), taken from the service's own entry when a signal
// brings the row, and every change of the stored count reaches the list as such a signal.
// A change of a row costs the same whatever the length of the list, and runs no statement.
//
// Placement: a changed conversation moves to just below the rows touched later than it;
// when the row above that place has exactly its touch time it stays where it was.
//
// Thread: the GUI thread only, as the dialog service; the account, chat-group and portrait
// signals arrive queued. Failures: a conversation that is not listed is logged and changes
// nothing.

#include "business/dialog/Dialog.h"

#include <QAbstractListModel>
#include <QByteArray>
#include <QHash>
#include <QString>
#include <QVector>

#include <cstdint>

namespace velmora {

class DialogService;

class DialogListModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int totalUnread READ totalUnread NOTIFY totalUnreadChanged)
    Q_PROPERTY(int activeIndex READ activeIndex WRITE setActiveIndex NOTIFY activeIndexChanged)
public:
    static constexpr int DialogRole = Qt::UserRole + 1;

    explicit DialogListModel(DialogService *service, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    int totalUnread() const { return m_totalUnread; }
    int activeIndex() const { return m_activeIndex; }
    void setActiveIndex(int index);

    Q_INVOKABLE void activateDialog(int type, int64_t dialogId, bool promote);
    Q_INVOKABLE void activateP2PDialog(int64_t account);
    Q_INVOKABLE void activateGroupDialog(int64_t groupId);
    Q_INVOKABLE void markDialogTop(int index, bool top);
    Q_INVOKABLE void markDialogNoDisturb(int index, bool noDistrub);
    Q_INVOKABLE void clearDialog(int index);
    Q_INVOKABLE void removeDialog(int index);

    // The sum of the stored unread counts of the rows that are not muted, counted row by
    // row from the service's entries; stored and announced.
    void recountTotalUnread();

signals:
    void totalUnreadChanged(int total);
    void activeIndexChanged(int index);
    void activeDialogJumped(int type, int64_t dialogId);

public slots:
    void onAccountLogin(int64_t account);
    void onAppLogout();
    void refreshUI();
    void onDialogAdded(velmora::Dialog dialog);
    void onDialogUpdated(velmora::Dialog dialog);
    void onDialogRemoved(velmora::Dialog dialog);
    void onDialogActivated(velmora::Dialog dialog);
    void onDialogJumpActivated(velmora::Dialog dialog);
    void onPortraitUpdated(int64_t id);
    void onGroupUpdated(int64_t groupId);
    void onFriendUpdated(int64_t account);

private:
    // The first row of (type, id); -1 when none. type -1 matches any type.
    int rowOf(int type, int64_t id) const;
    // Moves (or refreshes) the row of dialog to its place; the new row, or -1.
    int placeDialog(const Dialog &dialog);
    void activate(const Dialog &dialog, bool promote);
    // Sends the row's pin (pin) or do-not-disturb item, when its type has one, then sets
    // the flag in the service.
    void markDialog(int index, bool pin, bool on);
    void addTotalUnread(int delta);
    // The row's share of the total: its stored unread count, 0 when muted.
    int shareOf(const Dialog &dialog) const;
    // Takes the row's share again; gives how much the total changes.
    int countRow(const Dialog &dialog);
    void rowChanged(int row);
    QString dialogJson(const Dialog &dialog) const;
    QString snippetText(const Dialog &dialog) const;
    // The row's dialog, or null for an index outside the list.
    const Dialog *dialogAt(int index) const;

    DialogService *m_service;
    int m_totalUnread = 0;
    int m_activeIndex = -1;
    int64_t m_account = -1;
    Dialog m_active;
    QVector<Dialog> m_dialogs;
    // Each row's share as last taken, by dialog key; their sum is m_totalUnread.
    QHash<Dialog, int> m_shares;
};

} // namespace velmora
