/*
 * Builds one backend loader per table row, then publishes the function lists of those that have a
 * handle; load must fill the loaders first, because QvSKFInit makes its pass only once.
 */
#include "Dispatcher.h"

#include "ConsoleLog.h"

namespace softtoken {

Dispatcher &Dispatcher::instance()
{
    static Dispatcher dispatcher;
    return dispatcher;
}

void Dispatcher::load(const std::string &folder)
{
    for (const BackendRow &row : kBackendRows)
        m_loaders[index(row.row)] = std::make_unique<skfLibLoader>(folder, row.fileName);
    {
        std::lock_guard<std::recursive_mutex> guard(m_apiLock);
        m_activeName.clear();
    }
    QvSKFInit();
}

int Dispatcher::QvSKFInit()
{
    std::lock_guard<std::recursive_mutex> guard(m_apiLock);
    if (m_initialised.load()) {
        logLine("QV init already done");
        return 0;
    }
    logLine("%s IN, lklib %p, vtlib %p, fxlib %p", "QvSKFInit", static_cast<const void *>(loader(Row::Linkaro)),
            static_cast<const void *>(loader(Row::Keywell)), static_cast<const void *>(loader(Row::Fennix)));
    static const Row publishOrder[] = {Row::Fennix,   Row::Durmont, Row::Linkaro,
                                       Row::Calvane, Row::Orsella, Row::Keywell};
    for (Row row : publishOrder) {
        const skfLibLoader *rowLoader = loader(row);
        // A row without a loader or handle stays NULL, which callers take as a backend that is not
        // there.
        if (!m_published[index(row)] && rowLoader && rowLoader->handle())
            m_published[index(row)] = &rowLoader->functions();
    }
    // Set last, because initialised() is read without the lock and must not be true before the
    // lists are filled.
    m_initialised.store(true);
    return 0;
}

} // namespace softtoken
