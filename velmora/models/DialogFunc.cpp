/*
 * Answers from AccountService's stored accounts whether an id is marked cancelled.
 */
#include "models/DialogFunc.h"

#include "business/account/AccountService.h"

namespace velmora {

bool DialogFunc::isCancellationUser(qint64 id) const
{
    return AccountService::instance()->isCancelledAccount(id);
}

} // namespace velmora
