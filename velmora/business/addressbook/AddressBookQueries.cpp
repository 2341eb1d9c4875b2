/*
 * Answers questions about the address book for display: names, counts, the sector tree, a staff
 * member's detail lines and searches. Simple lookups go to the table classes, while joins across
 * tables are run here on a query from the database object. Answers about an account as a whole (is
 * it staff, is it active, its name) come from one shared place, m_staffAnswers. Searches run on
 * the global thread pool and report through a callback; the rest work on the calling thread. A
 * failed query yields an empty or zero answer, not an error.
 */
#include "business/addressbook/AddressBookQueries.h"

#include "util/base/SensitiveCategory.h"

#include <QCoreApplication>
#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QSet>
#include <QSqlQuery>
#include <QThreadPool>
#include <QVariant>

#include <algorithm>

namespace velmora {

namespace {

// Staff rows join their memberships within their own enterprise: staff ids of two
// enterprises may be the same.
const char kSectorMembers[] =
    "SELECT staff.account_id ,staff.staff_id,staff.real_name FROM staff INNER JOIN staff_sectors ON "
    "staff.staff_id=staff_sectors.staff_id AND staff.enterprise_id=staff_sectors.enterprise_id "
    "WHERE staff_sectors.sector_id=:sector_id ORDER BY staff_sectors.show_order DESC";
// Like kSectorMembers, but the sector itself must be visible as well, so staff placed directly in
// a hidden root are not listed at the top level.
const char kVisibleRootMembers[] =
    "SELECT staff.account_id ,staff.staff_id,staff.real_name FROM staff INNER JOIN staff_sectors ,sector ON "
    "staff.staff_id=staff_sectors.staff_id AND staff.enterprise_id=staff_sectors.enterprise_id AND "
    "sector.sector_id = staff_sectors.sector_id WHERE staff_sectors.sector_id=:sector_id AND sector.visible = 1 "
    "ORDER BY staff_sectors.show_order DESC";

// The detail lines' texts, translated in the service's context.
const char kDetailContext[] = "velmora::AddressBookService";
// Indexed by DetailText, so a text added or moved here needs the same change in the enum.
const char *const kDetailTexts[] = {
    QT_TRANSLATE_NOOP("velmora::AddressBookService", "sex:%1"),
    QT_TRANSLATE_NOOP("velmora::AddressBookService", "mobile phone:%1"),
    QT_TRANSLATE_NOOP("velmora::AddressBookService", "sector:%1"),
    QT_TRANSLATE_NOOP("velmora::AddressBookService", "title:%1"),
    QT_TRANSLATE_NOOP("velmora::AddressBookService", "job number:%1"),
    QT_TRANSLATE_NOOP("velmora::AddressBookService", "phone:%1"),
    QT_TRANSLATE_NOOP("velmora::AddressBookService", "email:%1"),
    QT_TRANSLATE_NOOP("velmora::AddressBookService", "office address:%1"),
};
// The values also index the texts array in staffDetailLines, which must keep this order.
enum DetailText { SexLine, MobileLine, SectorLine, TitleLine, JobNumberLine, PhoneLine, EmailLine, OfficeLine };

QString detailLine(DetailText which, const QString &value)
{
    return QCoreApplication::translate(kDetailContext, kDetailTexts[which]).arg(value);
}

// Reads columns by position, so every members statement has to select account id, staff id and
// name in this order.
AddressBookEntry staffEntryOf(const QSqlQuery &row, qint64 enterpriseId, qint64 sectorId)
{
    AddressBookEntry entry;
    entry.kind = AddressBookEntry::Staff;
    entry.accountId = row.value(0).toLongLong();
    entry.id = row.value(1).toLongLong();
    entry.name = row.value(2).toString();
    entry.enterpriseId = enterpriseId;
    entry.sectorId = sectorId;
    return entry;
}

// Runs a members statement for the sector (:sector_id) and lists each row under it.
void appendMembers(AddressBookDB &db, const char *statement, qint64 enterpriseId, qint64 sectorId,
                   QList<AddressBookEntry> *entries)
{
    QSqlQuery members = db.createQuery(__FILE__, __LINE__);
    members.prepare(QLatin1String(statement));
    members.bindValue(QStringLiteral(":sector_id"), sectorId);
    if (!DBBase::execQuery(members, __FILE__, __LINE__))
        return;
    while (members.next())
        entries->append(staffEntryOf(members, enterpriseId, sectorId));
}

AddressBookEntry sectorEntry(qint64 id, const QString &name, qint64 enterpriseId)
{
    AddressBookEntry entry;
    entry.kind = AddressBookEntry::Sector;
    entry.id = id;
    entry.name = name;
    entry.enterpriseId = enterpriseId;
    return entry;
}

// A phone number written in full: 11 digits, after "86" or "+86" when it starts so.
bool isWholeNumber(const QString &key)
{
    // Only the length is checked; that the key is a number is the caller's finding. Whole are 11
    // characters, 13 starting with "86" and 14 starting with "+86". An 11-character key that
    // starts with "86" therefore counts as a part.
    int expected = 11;
    if (key.startsWith(QLatin1String("+86")))
        expected += 3;
    else if (key.startsWith(QLatin1String("86")))
        expected += 2;
    return key.size() == expected;
}

} // namespace

AddressBookQueries::AddressBookQueries(AddressBookDB &db)
    : m_db(db)
    , m_staffIndex(db)
    , m_staffAnswers(db, [&db](qint64 accountId) {
        StaffAnswers::Answer answer;
        answer.isStaff = db.isStaffAccount(accountId);
        // An account that is not staff keeps the default answer, which spares the two further
        // queries.
        if (!answer.isStaff)
            return answer;
        answer.active = db.staffTable().isAccountActive(accountId);
        answer.name = staffNameIn(db, accountId, -1);
        return answer;
    })
{
}

bool AddressBookQueries::isAccountActive(qint64 accountId) const
{
    return m_staffAnswers.of(accountId).active;
}

bool AddressBookQueries::isStaffAccount(qint64 accountId) const
{
    return m_staffAnswers.of(accountId).isStaff;
}

QVector<QPair<qint64, QString>> AddressBookQueries::enterprises() const
{
    return m_db.enterpriseTable().enterpriseList();
}

QString AddressBookQueries::enterpriseName(qint64 enterpriseId) const
{
    return m_db.enterpriseTable().enterpriseName(enterpriseId);
}

QString AddressBookQueries::enterpriseLogoPath(qint64 enterpriseId) const
{
    return m_db.enterpriseTable().logoPath(enterpriseId);
}

QVector<EnterpriseStaffId> AddressBookQueries::staffOfAccount(qint64 accountId) const
{
    return m_db.staffTable().enterpriseStaffOfAccount(accountId);
}

QString AddressBookQueries::staffName(qint64 accountId, qint64 enterpriseId) const
{
    // Only the name in any enterprise is part of the shared answer; a name in one given enterprise
    // is queried each time.
    return enterpriseId == -1 ? m_staffAnswers.of(accountId).name : staffNameIn(m_db, accountId, enterpriseId);
}

// Takes the database as a parameter because the constructor's lambda calls it without an object of
// this class.
QString AddressBookQueries::staffNameIn(AddressBookDB &db, qint64 accountId, qint64 enterpriseId)
{
    // Such ids stand for no account: ProfileModel, for one, holds -1 before the first sign-in and
    // 0 after a logout.
    if (accountId <= 0)
        return QString();
    QSqlQuery query = db.createQuery(__FILE__, __LINE__);
    query.prepare(QStringLiteral("SELECT real_name , enterprise_id FROM staff WHERE account_id = :account_id"));
    query.bindValue(QStringLiteral(":account_id"), accountId);
    if (!DBBase::execQuery(query, __FILE__, __LINE__))
        return QString();
    while (query.next()) {
        // The enterprise is matched here, so one statement serves both cases. With -1 the first
        // row wins, and as the statement sets no order, which enterprise that is stays open for an
        // account in several.
        if (enterpriseId == -1 || query.value(1).toLongLong() == enterpriseId)
            return query.value(0).toString();
    }
    return QString();
}

AddressBookEntry AddressBookQueries::staffEntry(qint64 accountId) const
{
    // The account id is filled in even when no row is found, so a caller recognises a missing
    // staff member by the other fields.
    AddressBookEntry entry;
    entry.accountId = accountId;
    QSqlQuery query = m_db.createQuery(__FILE__, __LINE__);
    query.prepare(QStringLiteral("SELECT staff_id , enterprise_id , real_name  FROM staff a WHERE account_id = "
                                 ":account_id ORDER BY a.enterprise_id ASC"));
    query.bindValue(QStringLiteral(":account_id"), accountId);
    // Only the first row is used. The ordering makes the choice stable: an account in enterprises
    // 4 and 9 gives its row in 4.
    if (DBBase::execQuery(query, __FILE__, __LINE__) && query.next()) {
        entry.id = query.value(0).toLongLong();
        entry.enterpriseId = query.value(1).toLongLong();
        entry.name = query.value(2).toString();
    }
    return entry;
}

int AddressBookQueries::visibleStaffCount(qint64 enterpriseId) const
{
    // DISTINCT counts a person once who sits in several visible sectors: two memberships of staff
    // 5 and one of staff 6 give 2.
    QSqlQuery query = m_db.createQuery(__FILE__, __LINE__);
    query.prepare(QStringLiteral("SELECT count(DISTINCT(staff_id)) FROM staff_sectors a JOIN sector b ON a.sector_id "
                                 "= b.sector_id WHERE b.visible = 1 AND a.enterprise_id=:enterprise_id"));
    query.bindValue(QStringLiteral(":enterprise_id"), enterpriseId);
    if (DBBase::execQuery(query, __FILE__, __LINE__) && query.next())
        return query.value(0).toInt();
    return 0;
}

int AddressBookQueries::sectorStaffCount(qint64 enterpriseId, qint64 sectorId) const
{
    return m_db.staffSectorsTable().staffCount(m_db.sectorTable().visibleSectorsUnder(enterpriseId, sectorId));
}

qint64 AddressBookQueries::rootSectorId(qint64 enterpriseId) const
{
    return m_db.sectorTable().rootSectorId(enterpriseId);
}

QString AddressBookQueries::sectorName(qint64 enterpriseId, qint64 sectorId) const
{
    return m_db.sectorTable().sectorName(enterpriseId, sectorId);
}

bool AddressBookQueries::sectorHasChildren(qint64 enterpriseId, qint64 sectorId) const
{
    // The staff count is queried only when there is no child sector, since one child already
    // settles the answer.
    return m_db.sectorTable().hasChildSectors(enterpriseId, sectorId)
        || m_db.staffSectorsTable().staffCount(sectorId) != 0;
}

QList<AddressBookEntry> AddressBookQueries::sectorChildren(qint64 enterpriseId, qint64 sectorId) const
{
    qCDebug(sensitiveCategory) << "Enterprise Id =" << enterpriseId;
    QList<AddressBookEntry> entries;
    // Staff come before the sub-sectors, each group by descending show order. The two queries are
    // independent, so when one fails the other's entries are still returned.
    appendMembers(m_db, kSectorMembers, enterpriseId, sectorId, &entries);
    QSqlQuery sectors = m_db.createQuery(__FILE__, __LINE__);
    sectors.prepare(QStringLiteral("SELECT sector_id,name FROM sector WHERE (enterprise_id=:enterprise_id) AND "
                                   "(parent_sector_id=:parent_id) AND (visible = 1) ORDER BY show_order DESC"));
    sectors.bindValue(QStringLiteral(":enterprise_id"), enterpriseId);
    sectors.bindValue(QStringLiteral(":parent_id"), sectorId);
    if (DBBase::execQuery(sectors, __FILE__, __LINE__)) {
        while (sectors.next())
            entries.append(sectorEntry(sectors.value(0).toLongLong(), sectors.value(1).toString(), enterpriseId));
    }
    return entries;
}

// Finds the roots of the visible subtrees below the enterprise's root. Of the codes "01", "03" and
// "0102", the first two are taken and "0102" is dropped because it starts with "01". The ordering
// by length is essential: if "0102" came first, it would be taken as well and its sector would be
// listed beside its own ancestor.
QStringList AddressBookQueries::topVisibleTreeCodes(qint64 enterpriseId) const
{
    // Shortest first, a code is top-most when no code taken before is its prefix. One query
    // without a bound list, so no count of sectors meets SQLite's limit of bound values.
    QSqlQuery query = m_db.createQuery(__FILE__, __LINE__);
    query.prepare(QStringLiteral("SELECT tree_code FROM sector WHERE visible = 1 AND enterprise_id = "
                                 ":enterprise_id AND parent_sector_id !=-1 ORDER by length(tree_code)"));
    query.bindValue(QStringLiteral(":enterprise_id"), enterpriseId);
    QStringList codes;
    if (!DBBase::execQuery(query, __FILE__, __LINE__))
        return codes;
    while (query.next()) {
        const QString code = query.value(0).toString();
        // Prefixes compare as SQL's LIKE does: ASCII letters in either case.
        const auto under = [&code](const QString &top) { return code.startsWith(top, Qt::CaseInsensitive); };
        // Every string starts with the empty one, so an empty code, which sorts first, would
        // suppress all the others.
        if (!code.isEmpty() && std::none_of(codes.cbegin(), codes.cend(), under))
            codes.append(code);
    }
    return codes;
}

// Lists the staff placed directly in the root, then the top-most visible sectors. Those need not
// be children of the root: when a parent is hidden and its child visible, the child moves up to
// this level.
QList<AddressBookEntry> AddressBookQueries::enterpriseTopLevel(qint64 enterpriseId, qint64 rootSectorId) const
{
    qCDebug(sensitiveCategory) << "Enterprise Id =" << enterpriseId;
    QList<AddressBookEntry> entries;
    appendMembers(m_db, kVisibleRootMembers, enterpriseId, rootSectorId, &entries);
    const QStringList codeList = topVisibleTreeCodes(enterpriseId);
    // No visible sector below the root is a normal case; the root's own staff are still returned.
    if (codeList.isEmpty())
        return entries;
    // Tree codes of different enterprises may be equal: only this enterprise's sectors. The
    // codes are matched here rather than bound, however many they are.
    const QSet<QString> codes(codeList.cbegin(), codeList.cend());
    // A second pass over the sectors is needed because the codes came sorted by length, while the
    // list is shown by show order.
    QSqlQuery sectors = m_db.createQuery(__FILE__, __LINE__);
    sectors.prepare(QStringLiteral("SELECT sector_id, name, tree_code FROM sector WHERE visible = 1 AND "
                                   "enterprise_id = ? ORDER BY show_order DESC"));
    sectors.addBindValue(enterpriseId);
    if (DBBase::execQuery(sectors, __FILE__, __LINE__)) {
        while (sectors.next()) {
            if (codes.contains(sectors.value(2).toString()))
                entries.append(sectorEntry(sectors.value(0).toLongLong(), sectors.value(1).toString(), enterpriseId));
        }
    }
    return entries;
}

// Names every sector the account belongs to in the enterprise, without a test of the visible flag.
QStringList AddressBookQueries::sectorNamesOfAccount(qint64 enterpriseId, qint64 accountId) const
{
    QStringList names;
    QSqlQuery query = m_db.createQuery(__FILE__, __LINE__);
    query.prepare(QStringLiteral("SELECT b.name FROM staff_sectors a JOIN sector b , staff c ON a.sector_id = "
                                 "b.sector_id AND c.staff_id = a.staff_id AND c.enterprise_id = a.enterprise_id WHERE "
                                 "a.enterprise_id = :enterprise_id AND c.account_id = :account_id "));
    query.bindValue(QStringLiteral(":enterprise_id"), enterpriseId);
    query.bindValue(QStringLiteral(":account_id"), accountId);
    if (DBBase::execQuery(query, __FILE__, __LINE__)) {
        while (query.next())
            names.append(query.value(0).toString());
    }
    return names;
}

QStringList AddressBookQueries::shownStaffFields(qint64 enterpriseId) const
{
    return m_db.enterpriseTable().shownStaffFields(enterpriseId);
}

// Builds the lines in the order sex, mobile, sectors, title, job number, phone, email, office
// address. The enterprise's settings decide which fields appear, but sector lines are added
// regardless of them.
QStringList AddressBookQueries::staffDetailLines(qint64 enterpriseId, qint64 staffId, qint64 accountId) const
{
    QStringList lines;
    QSqlQuery query = m_db.createQuery(__FILE__, __LINE__);
    query.prepare(QStringLiteral(
        "SELECT c.visible_fields, a.sex,b.title,a.job_number,a.value,a.office_address,a.mobile_hide FROM staff a "
        "JOIN staff_sectors b , enterprise c ON a.staff_id = b.staff_id AND a.enterprise_id = b.enterprise_id AND "
        "a.enterprise_id = c.enterprise_id WHERE a.staff_id = :staff_id AND a.enterprise_id = :enterprise_id"));
    query.bindValue(QStringLiteral(":staff_id"), staffId);
    query.bindValue(QStringLiteral(":enterprise_id"), enterpriseId);
    // The join gives one row per membership and only the first is read, so for someone in several
    // sectors the title is that of one membership. Staff without a membership give no row and thus
    // no lines.
    if (!DBBase::execQuery(query, __FILE__, __LINE__) || !query.next())
        return lines;
    const QStringList shown = EnterpriseTable::shownFieldsOf(query.value(0).toByteArray());
    const QJsonObject contact = QJsonDocument::fromJson(query.value(4).toByteArray()).object();
    const bool mobileHidden = query.value(6).toBool();
    // Ordered by DetailText. The empty string holds the sector slot, whose lines come from a query
    // of their own, and keeps the later indexes right.
    const QString texts[] = {query.value(1).toString(), contact.value(QLatin1String("mobile_number")).toString(),
                             QString(), query.value(2).toString(), query.value(3).toString(),
                             contact.value(QLatin1String("phone")).toString(),
                             contact.value(QLatin1String("email")).toString(), query.value(5).toString()};

    for (const QString &name : sectorNamesOfAccount(enterpriseId, accountId))
        lines.append(detailLine(SectorLine, name));
    // Remembered to find the place in front of the sector lines once other lines have been added.
    const int sectorLines = lines.size();
    // The seven field names in their order, with the line each one gives.
    const DetailText byField[] = {SexLine, MobileLine, TitleLine, JobNumberLine, PhoneLine, EmailLine, OfficeLine};
    // The position of a name picks its entry in byField, so a field added to staffFieldNames needs
    // an entry there at the same position, or the loop reads past the array.
    const QStringList &fields = EnterpriseTable::staffFieldNames();
    for (int i = 0; i < fields.size(); ++i) {
        if (!shown.contains(fields[i]))
            continue;
        const DetailText which = byField[i];
        const QString &text = texts[which];
        // With a sex line and two sector lines the list has 3 entries, so the mobile line goes in
        // at 3 - 2 = 1, between them; without a sex line it goes in at 0. This works only while
        // the mobile field is handled before the fields that are appended. An empty number still
        // gives a line, unlike the other fields.
        if (which == MobileLine) {
            // Only the sex line can stand before the sectors yet.
            if (!mobileHidden)
                lines.insert(lines.size() - sectorLines, detailLine(which, text));
            continue;
        }
        if (text.isEmpty())
            continue;
        if (which == SexLine)
            lines.prepend(detailLine(which, text));
        else
            lines.append(detailLine(which, text));
    }
    return lines;
}

void AddressBookQueries::searchStaff(std::shared_ptr<const SearchText> currentText, bool isNumber, bool hasChinese,
                                     StaffSearchCallback done) const
{
    // The 0 stands for no particular enterprise.
    startSearch(std::move(currentText), isNumber, hasChinese, 0, std::move(done));
}

void AddressBookQueries::searchStaffInEnterprise(std::shared_ptr<const SearchText> currentText, bool isNumber,
                                                 bool hasChinese, qint64 enterpriseId, StaffSearchCallback done) const
{
    startSearch(std::move(currentText), isNumber, hasChinese, enterpriseId, std::move(done));
}

void AddressBookQueries::startSearch(std::shared_ptr<const SearchText> currentText, bool isNumber, bool hasChinese,
                                     qint64 enterpriseId, StaffSearchCallback done) const
{
    // The task holds a plain pointer to this object, which must therefore outlive every queued
    // search. The shared text is kept alive by the captured copy of its pointer.
    QThreadPool::globalInstance()->start([this, currentText, isNumber, hasChinese, enterpriseId, done] {
        // Read when the task starts, not when it was queued, so a task that waited for a free
        // thread searches for the text as it is by then.
        const QString key = currentText->get();
        // A whole number is looked for in hidden sectors too; a part of one, a name or
        // pinyin only in the visible ones. Numbers skip staff who hide theirs.
        StaffSearchIndex::Filter filter;
        // The second value of the filter leaves out staff who hide their number, the third limits
        // the search to visible sectors. Eleven digits are thus found anywhere, while "1380" is
        // matched only among visible staff.
        if (isNumber && isWholeNumber(key)) {
            qDebug() << (enterpriseId <= 0 ? "Number exact match activated by name" : "Number exact match activated by ent");
            filter = {StaffSearchIndex::Field::Contact, true, false};
        } else if (isNumber) {
            filter = {StaffSearchIndex::Field::Contact, true, true};
        } else if (hasChinese) {
            // A key that is neither a number nor Chinese sets nothing here and is searched with
            // the filter's defaults.
            filter = {StaffSearchIndex::Field::RealName, false, true};
        }
        QList<StaffInfo> hits;
        // The pool thread's connection stays open: opening one costs a key derivation, and
        // the database service drops it when the account changes.
        if (!m_staffIndex.search(key, filter, enterpriseId, *currentText, &hits))
            return;
        // The text may have changed during the search. If the user typed "li" and then "lin", the
        // hits for "li" are dropped here instead of replacing newer ones. The callback runs on the
        // pool thread, and not at all for a dropped or failed search, so a caller must not wait
        // for it.
        if (currentText->is(key))
            done(key, hits);
    });
}

} // namespace velmora
