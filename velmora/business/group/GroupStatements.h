#pragma once
// The statement loops the three group tables share: a statement is prepared once and run
// again for each group id or each listed member, with every value bound, stopping at the
// first execution that fails (logged by DBBase::execQuery) so that the caller's
// transaction can be rolled back whole.

#include "business/proto/MessageSignal.pb.h"

#include <QList>
#include <QSqlQuery>
#include <QString>
#include <QVariant>

#include <functional>

namespace velmora {

class DBBase;

namespace groupdb {

// A query on the calling thread's connection of db, prepared with sql.
QSqlQuery prepare(DBBase &db, const QString &sql);
// The text as a bound value: an empty text is stored as '' and never as NULL.
QVariant textValue(const QString &text);
// Runs query once; false when it fails.
bool exec(QSqlQuery &query);
// The group ids (field 1) of the list, in order.
QList<qint64> groupIds(const proto::GroupList &list);
// Runs query once per id with :group_id bound to it.
bool runPerGroup(QSqlQuery &query, const QList<qint64> &ids);

using MemberBinder = std::function<void(QSqlQuery &, const proto::GroupContext &, const proto::Contact &)>;
// Runs query once per listed member of group, after bind.
bool runPerMember(QSqlQuery &query, const proto::GroupContext &group, const MemberBinder &bind);

} // namespace groupdb
} // namespace velmora
