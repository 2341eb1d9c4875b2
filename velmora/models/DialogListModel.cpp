/*
 * Keeps the conversation rows sorted and serves each one to the view as a JSON string. User
 * actions go to DialogService, and the rows change when its signals come back to the slots here,
 * so markDialog, for example, does not edit the list itself. A changed dialog passes through
 * placeDialog, which moves its row, carries the active index along and updates the unread total.
 * The active index, the shares in m_shares and their sum in m_totalUnread have to stay in step
 * with the rows.
 */
#include "models/DialogListModel.h"

#include "app/AppSignals.h"
#include "business/account/AccountService.h"
#include "business/addressbook/PortraitService.h"
#include "business/dialog/DialogService.h"
#include "business/group/ChatGroupService.h"
#include "media/EmojiTable.h"
#include "media/TextFormat.h"
#include "util/DisplayName.h"

#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

namespace velmora {

namespace {

// Whether a row holding other belongs below dialog: pinned rows first, then newer first.
bool goesBefore(const Dialog &dialog, const Dialog &other)
{
    if (dialog.top != other.top)
        return dialog.top;
    // Strict, so of two dialogs with equal pin and time neither goes before the other;
    // onDialogAdded then puts the new one below the old.
    return other.touch_timestamp < dialog.touch_timestamp;
}

// Carries only the type and id, enough to ask the service for a conversation that may have no row
// yet.
Dialog freshDialog(int type, int64_t id)
{
    Dialog dialog;
    dialog.type = type;
    dialog.id = id;
    return dialog;
}

} // namespace

DialogListModel::DialogListModel(DialogService *service, QObject *parent)
    : QAbstractListModel(parent), m_service(service)
{
    using Self = DialogListModel;
    AppSignals *app = AppSignals::instance();
    connect(app, &AppSignals::accountLogin, this, &Self::onAccountLogin);
    connect(app, &AppSignals::appLogout, this, &Self::onAppLogout);
    connect(app, &AppSignals::dateChanged, this, &Self::refreshUI);
    connect(service, &DialogService::dialogAdded, this, &Self::onDialogAdded);
    connect(service, &DialogService::dialogUpdated, this, &Self::onDialogUpdated);
    // Clearing is handled as an update: the conversation keeps its row and only its content and
    // unread share are read again.
    connect(service, &DialogService::dialogCleared, this, &Self::onDialogUpdated);
    connect(service, &DialogService::dialogRemoved, this, &Self::onDialogRemoved);
    connect(service, &DialogService::dialogActivated, this, &Self::onDialogActivated);
    connect(service, &DialogService::dialogJumpActivated, this, &Self::onDialogJumpActivated);
    PortraitService *portraits = PortraitService::instance();
    connect(portraits, &PortraitService::personalPortraitUpdated, this, &Self::onPortraitUpdated);
    connect(portraits, &PortraitService::groupPortraitUpdated, this, &Self::onPortraitUpdated);
    connect(ChatGroupService::instance(), &ChatGroupService::groupUpdated, this, &Self::onGroupUpdated);
    connect(AccountService::instance(), &AccountService::updateFriend, this, &Self::onFriendUpdated);
}

int DialogListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_dialogs.size();
}

QHash<int, QByteArray> DialogListModel::roleNames() const
{
    return {{DialogRole, "dialog"}};
}

QVariant DialogListModel::data(const QModelIndex &index, int role) const
{
    if (role != DialogRole || !index.isValid() || index.row() < 0 || index.row() >= m_dialogs.size())
        return {};
    QString json = dialogJson(m_dialogs.at(index.row()));
    return json;
}

QString DialogListModel::dialogJson(const Dialog &dialog) const
{
    // The row is looked up only to tell whether this dialog is the active one, whose unread_at is
    // held back as false.
    const int row = rowOf(dialog.type, dialog.id);
    QString name = DisplayName::cut(m_service->dialogName(dialog));
    // A conversation without a name shows its id, so the row is not blank.
    if (name.isEmpty())
        name = QString::number(dialog.id);
    const QJsonObject json{
        {QStringLiteral("id"), QJsonValue(qint64(dialog.id))},
        {QStringLiteral("type"), dialog.type},
        {QStringLiteral("top"), dialog.top},
        {QStringLiteral("silent"), dialog.silent},
        {QStringLiteral("name"), name},
        {QStringLiteral("grouptype"),
         dialog.type == DialogTypeGroup ? ChatGroupService::instance()->groupType(dialog.id) : 0},
        {QStringLiteral("snippet"), snippetText(dialog)},
        {QStringLiteral("timestamp"), formatConversationTime(m_service->lastMessageTimestamp(dialog))},
        {QStringLiteral("unread"), dialog.unreads},
        {QStringLiteral("portrait"), PortraitService::instance()->dialogPortrait(dialog.type, dialog.id)},
        {QStringLiteral("unread_at"), row != m_activeIndex && m_service->hasUnreadAt(dialog)},
        {QStringLiteral("has_draft"), !dialog.draft.isEmpty()},
    };
    return QString::fromUtf8(QJsonDocument(json).toJson(QJsonDocument::Compact));
}

QString DialogListModel::snippetText(const Dialog &dialog) const
{
    static const QRegularExpression mentionId(QStringLiteral("\\x{6}\\(\\d+\\)\\x{5}"));
    // Escaping comes first: done after the emoji step, it would turn that step's markup into
    // visible text. It leaves the mention pattern's characters alone, so the pattern below still
    // matches.
    QString text = m_service->snippet(dialog).toHtmlEscaped();
    // The row shows one line: later lines follow the first after a space, as far as they
    // fit. A group notice names its members on its second line.
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    // A mention's id is dropped from the preview: the control character 6, "(42)" and the control
    // character 5 together become one space.
    text.replace(mentionId, QStringLiteral(" "));
    return EmojiTable::instance()->toSnippetRichText(text);
}

void DialogListModel::setActiveIndex(int index)
{
    m_activeIndex = index;
    emit activeIndexChanged(index);
}

// Returns the first match from the top, or -1. A type of -1 matches any type, for portrait signals
// that carry an id alone.
int DialogListModel::rowOf(int type, int64_t id) const
{
    for (int row = 0; row < m_dialogs.size(); ++row) {
        const Dialog &dialog = m_dialogs.at(row);
        if (dialog.id == id && (type == -1 || dialog.type == type))
            return row;
    }
    return -1;
}

// The pointer leads into m_dialogs and holds only until the rows change; callers that go on to the
// service copy the dialog first.
const Dialog *DialogListModel::dialogAt(int index) const
{
    return index >= 0 && index < m_dialogs.size() ? &m_dialogs.at(index) : nullptr;
}

void DialogListModel::rowChanged(int row)
{
    // No roles are named, which tells views to read the whole row again.
    emit dataChanged(index(row), index(row));
}

void DialogListModel::onDialogAdded(Dialog dialog)
{
    int row = 0;
    while (row < m_dialogs.size() && !goesBefore(dialog, m_dialogs.at(row)))
        ++row;
    beginInsertRows(QModelIndex(), row, row);
    m_dialogs.insert(row, dialog);
    endInsertRows();
    // A row inserted at or above the active one pushes it down: with row 2 active, an insert at 1
    // makes it row 3.
    if (m_activeIndex != -1 && m_activeIndex >= row) {
        ++m_activeIndex;
        emit activeIndexChanged(m_activeIndex);
    }
    addTotalUnread(countRow(dialog));
}

// Finds the dialog's present row and its sorted place in one pass, then updates or moves it.
// Returns the final row, or -1 when the dialog has none, in which case neither the rows nor the
// total change.
int DialogListModel::placeDialog(const Dialog &dialog)
{
    int oldRow = -1;
    int position = -1;
    qint64 previousTouch = 0;
    for (int row = 0; row < m_dialogs.size() && (oldRow < 0 || position < 0); ++row) {
        const Dialog &other = m_dialogs.at(row);
        if (oldRow < 0 && other == dialog)
            oldRow = row;
        if (position >= 0)
            continue;
        if (goesBefore(dialog, other))
            position = row;
        else
            previousTouch = other.touch_timestamp;
    }
    if (position < 0)
        position = m_dialogs.size();
    if (oldRow < 0) {
        qWarning() << "Fail to find dialog" << dialog.id;
        return -1;
    }
    // When that time equals the dialog's own, the row stays put. This covers an update with an
    // unchanged time, where the row passed is the dialog's own old copy, and keeps rows with equal
    // times from swapping.
    const int target = previousTouch == dialog.touch_timestamp ? oldRow : position;
    // The target was counted with the old row still in the list. Moving row 1 to target 4
    // therefore inserts at 3 once row 1 is gone, and a target just below the old row means no
    // move.
    const int newRow = oldRow < target ? target - 1 : target;
    if (newRow == oldRow) {
        m_dialogs[oldRow] = dialog;
        rowChanged(oldRow);
    } else {
        beginRemoveRows(QModelIndex(), oldRow, oldRow);
        m_dialogs.remove(oldRow);
        endRemoveRows();
        beginInsertRows(QModelIndex(), newRow, newRow);
        m_dialogs.insert(newRow, dialog);
        endInsertRows();
        // The active index follows its conversation through the removal and then the insertion.
        // With row 2 active, moving row 5 to 0 makes it 3, and moving row 0 to 3 makes it 1.
        if (m_activeIndex != -1) {
            if (m_activeIndex == oldRow) {
                m_activeIndex = newRow;
            } else {
                if (m_activeIndex > oldRow)
                    --m_activeIndex;
                if (m_activeIndex >= newRow)
                    ++m_activeIndex;
            }
            emit activeIndexChanged(m_activeIndex);
        }
    }
    addTotalUnread(countRow(dialog));
    return newRow;
}

void DialogListModel::onDialogUpdated(Dialog dialog)
{
    placeDialog(dialog);
}

void DialogListModel::onDialogActivated(Dialog dialog)
{
    // The dialog is a copy passed by value, so it is marked read here before placeDialog stores it
    // in the row.
    dialog.unreads = 0;
    dialog.first_unread_message.clear();
    m_active = dialog;
    const int row = placeDialog(dialog);
    // Set after the move, since the row is known only then; -1 leaves no conversation active.
    m_activeIndex = row;
    emit activeIndexChanged(row);
    // placeDialog announced the row while the old active index still held, so it is announced
    // again for unread_at to be worked out anew.
    if (row >= 0)
        rowChanged(row);
}

void DialogListModel::onDialogJumpActivated(Dialog dialog)
{
    emit activeDialogJumped(dialog.type, dialog.id);
}

void DialogListModel::onDialogRemoved(Dialog dialog)
{
    const int row = rowOf(dialog.type, dialog.id);
    if (row < 0)
        return;
    beginRemoveRows(QModelIndex(), row, row);
    m_dialogs.remove(row);
    endRemoveRows();
    if (m_activeIndex != -1 && m_activeIndex >= row) {
        // Removing the active row leaves none active; removing one above it shifts the index up by
        // one.
        m_activeIndex = m_activeIndex == row ? -1 : m_activeIndex - 1;
        emit activeIndexChanged(m_activeIndex);
    }
    if (m_active == dialog)
        m_active = Dialog();
    // take returns 0 for a dialog without a share, so the total then stays as it is.
    addTotalUnread(-m_shares.take(dialog));
}

// Silent conversations add nothing to the total, though their own row still shows its unread
// count.
int DialogListModel::shareOf(const Dialog &dialog) const
{
    return dialog.silent ? 0 : m_service->heldUnreads(dialog);
}

// Stores the dialog's new share and returns the change to add to the total. A share going from 3
// to 5 gives 2; silencing the conversation then gives -5. A dialog not counted before starts from
// 0.
int DialogListModel::countRow(const Dialog &dialog)
{
    int &share = m_shares[dialog];
    const int delta = shareOf(dialog) - share;
    share += delta;
    return delta;
}

// Rebuilds the shares and the total from the rows, dropping shares whose dialog has no row.
void DialogListModel::recountTotalUnread()
{
    m_shares.clear();
    int total = 0;
    for (const Dialog &dialog : qAsConst(m_dialogs)) {
        const int share = shareOf(dialog);
        m_shares.insert(dialog, share);
        total += share;
    }
    m_totalUnread = total;
    emit totalUnreadChanged(total);
}

// An unchanged total is announced all the same, as a recount announces it; one gone below
// zero means a share was lost: a fault, logged, and the total is counted again.
void DialogListModel::addTotalUnread(int delta)
{
    m_totalUnread += delta;
    if (m_totalUnread < 0) {
        qWarning() << "Total unread fell below zero to" << m_totalUnread << "by" << delta
                   << ": a conversation's share was lost; counting again";
        // The recount announces the total itself, so the negative value is never sent out.
        recountTotalUnread();
        return;
    }
    emit totalUnreadChanged(m_totalUnread);
}

void DialogListModel::onPortraitUpdated(int64_t id)
{
    const int row = rowOf(-1, id);
    if (row >= 0)
        rowChanged(row);
}

void DialogListModel::onGroupUpdated(int64_t groupId)
{
    // The type is given as well, so that a person with the same id is not taken for the group.
    const int row = rowOf(DialogTypeGroup, groupId);
    if (row >= 0)
        rowChanged(row);
}

void DialogListModel::onFriendUpdated(int64_t account)
{
    const int row = rowOf(DialogTypeP2P, account);
    if (row >= 0)
        rowChanged(row);
}

void DialogListModel::onAccountLogin(int64_t account)
{
    m_account = account;
}

void DialogListModel::onAppLogout()
{
    beginResetModel();
    m_dialogs.clear();
    endResetModel();
    m_shares.clear();
    m_totalUnread = 0;
    m_activeIndex = -1;
    m_active = Dialog();
    m_account = -1;
    // Announced last, when the fields are already cleared, so that a listener reading the model
    // back finds the logged-out state.
    emit totalUnreadChanged(0);
    emit activeIndexChanged(-1);
}

void DialogListModel::refreshUI()
{
    // An account of -1 means nobody is logged in, and there is nothing to redraw.
    if (m_account == -1)
        return;
    // The empty reset makes views read the rows again, because the time text is formatted on each
    // read and depends on the current date.
    beginResetModel();
    endResetModel();
}

void DialogListModel::activate(const Dialog &dialog, bool promote)
{
    m_service->activateDialog(dialog, promote);
    // Checked after the activation: a conversation the service does not count as visible is handed
    // back to it for removal.
    if (m_service->isDialogVisible(dialog))
        return;
    qWarning() << "Group" << dialog.id << "has already been removed";
    m_service->confirmRemoveDialog(dialog);
}

void DialogListModel::activateDialog(int type, int64_t dialogId, bool promote)
{
    const int row = rowOf(type, dialogId);
    if (row < 0) {
        qWarning() << "No dialog" << dialogId << "to activate";
        return;
    }
    activate(m_dialogs.at(row), promote);
}

void DialogListModel::activateP2PDialog(int64_t account)
{
    // Needs no existing row, unlike activateDialog, which refuses a dialog that is not listed.
    activate(freshDialog(DialogTypeP2P, account), true);
}

void DialogListModel::activateGroupDialog(int64_t groupId)
{
    activate(freshDialog(DialogTypeGroup, groupId), true);
}

void DialogListModel::markDialogTop(int index, bool top)
{
    markDialog(index, true, top);
}

void DialogListModel::markDialogNoDisturb(int index, bool noDistrub)
{
    markDialog(index, false, noDistrub);
}

void DialogListModel::markDialog(int index, bool pin, bool on)
{
    const Dialog *row = dialogAt(index);
    if (!row)
        return;
    // The service's signals may change the rows: work on a copy.
    const Dialog dialog = *row;
    const QString item =
        DialogService::configItemName(pin ? DialogService::ConfigKind::Top : DialogService::ConfigKind::Disturb, dialog);
    // Without an item name no setting is sent, but the flag is still changed through the service
    // below.
    if (!item.isEmpty())
        m_service->sendConfig(item, on);
    if (pin)
        m_service->setTop(dialog, on);
    else
        m_service->setSilent(dialog, on);
}

void DialogListModel::clearDialog(int index)
{
    // A copy is passed because the service's dialogCleared signal can replace or move the row
    // during the call.
    if (const Dialog *dialog = dialogAt(index))
        m_service->clearDialog(Dialog(*dialog));
}

void DialogListModel::removeDialog(int index)
{
    const Dialog *dialog = dialogAt(index);
    if (!dialog)
        return;
    // The conversation with oneself stays in the list: the request ends here and does not reach
    // the service.
    if (dialog->type == DialogTypeSelf) {
        qWarning() << "Can't remove self dialog";
        return;
    }
    m_service->removeDialog(Dialog(*dialog), false);
}

} // namespace velmora
