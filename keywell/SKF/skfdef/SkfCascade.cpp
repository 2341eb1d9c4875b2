/*
 * Takes down what hangs on a container or an application, working from the innermost items
 * outwards. The release functions deal with handles and the session keys made through them; the
 * delete functions first do that for the container handles involved and then destroy token objects
 * too. For each item the token side goes first and the record is unregistered and freed only after
 * that succeeded, so the record of an item that failed is still there. A failure ends the whole
 * chain, since each level returns as soon as the one below it reports an error.
 */
#include "SkfCascade.h"

#include "SkfErrors.h"
#include "SkfLog.h"
#include "SkfObjects.h"
#include "SkfRegistry.h"
#include "SkfSession.h"

namespace keywell {

namespace {

// The registry's records for which `belongs` holds, collected first so that the caller may
// free them while it walks the list.
template <typename Record, typename Predicate>
std::vector<Record *> recordsWhere(const SkfRecordList<Record> &registry, Predicate belongs)
{
    std::vector<Record *> records;
    for (Record *record : registry) {
        if (belongs(record))
            records.push_back(record);
    }
    return records;
}

template <typename Record>
void unregisterAndFree(SkfRecordList<Record> &registry, Record *record)
{
    // Erased before it is freed, so that the registry holds no address of a freed record in
    // between.
    registry.erase(record);
    delete record;
}

CK_RV destroyObject(ULONG session, ULONG object)
{
    // Without a function table from p11() the value of noSealkit() is returned, which callers
    // handle like any failed destruction.
    return p11() ? p11()->standard.C_DestroyObject(session, object) : noSealkit();
}

} // namespace

// The template names no object class, so the public and the private key both match through their
// common ID. A pair that does not exist counts as success, because destroyObjByTemplate returns
// SAR_OK when nothing matches; a container without keys can therefore be deleted.
ULONG destroyKeyPair(const char *name, ULONG session, const SKFHandle_c &container, bool sign)
{
    std::vector<BYTE> id = assembleKeyId(container, sign);
    CK_BBOOL yes = CK_TRUE;
    CK_KEY_TYPE keyType = CKK_SM2;
    // destroyObjByTemplate reads exactly three entries, so this array has to keep that size.
    CK_ATTRIBUTE templ[] = {{CKA_TOKEN, &yes, sizeof(yes)},
                            {CKA_ID, id.data(), static_cast<CK_ULONG>(id.size())},
                            {CKA_KEY_TYPE, &keyType, sizeof(keyType)}};
    const ULONG rv = destroyObjByTemplate(session, templ);
    if (rv != SAR_OK)
        SKF_LOG(kSevError, name, "%s exit 0x%x due to destroy keypair error", name, rv);
    return rv;
}

ULONG endSessionKey(const char *name, const SKFHandle_sym &key)
{
    if (key.algId == kDigestAlgorithm)
        return SAR_OK;
    // sealkit keeps a key that an operation holds: a cipher left running would make the key
    // impossible to close.
    endCipherOperation(key.session, true);
    endCipherOperation(key.session, false);
    // The object goes before the session, because destroying it needs the session handle. If this
    // fails, the session is left open and the record keeps both handles.
    if (const CK_RV rv = destroyObject(key.session, key.keyObject)) {
        SKF_LOG(kSevError, name, "destroy session key 0x%x failed with return 0x%x", key.keyObject,
                static_cast<ULONG>(rv));
        const ULONG status = p11Error2SkfError(static_cast<ULONG>(rv));
        SKF_LOG(kSevError, name, "%s destroy session key failed with return 0x%x", name, status);
        return status;
    }
    if (const ULONG rv = closeSession(key.session)) {
        SKF_LOG(kSevError, name, "close session 0x%x failed with return 0x%x", key.session, rv);
        return SAR_FAIL;
    }
    return SAR_OK;
}

// Selects the session keys by the address of the container handle they were made through. Keys
// already handled when one fails are gone, so a second call goes on with the remaining ones.
ULONG releaseContainerResource(SKFHandle_oc *containerHandle)
{
    const char *name = "releaseContainerResource";
    auto &keys = SkfRegistry::instance().symmetric;
    for (SKFHandle_sym *key : recordsWhere(keys, [&](SKFHandle_sym *k) { return k->containerHandle == containerHandle; })) {
        if (const ULONG rv = endSessionKey(name, *key))
            return rv;
        unregisterAndFree(keys, key);
    }
    return SAR_OK;
}

ULONG releaseAppResource(SKFHandle_oa *applicationHandle)
{
    const char *name = "releaseAppResource";
    auto &handles = SkfRegistry::instance().containerHandles;
    for (SKFHandle_oc *handle :
         recordsWhere(handles, [&](SKFHandle_oc *h) { return h->applicationHandle == applicationHandle; })) {
        // The keys have to go before the handle: they store its address and are found by it, so
        // freeing the handle first would leave them pointing at freed memory.
        if (const ULONG rv = releaseContainerResource(handle)) {
            SKF_LOG(kSevError, name, "%s releaseContainerResource failed", name);
            return rv;
        }
        unregisterAndFree(handles, handle);
    }
    return SAR_OK;
}

// Handles are matched by the container record and not by an application handle, so those opened
// through different application handles are covered alike. The session keys end with them before
// the token objects are touched.
ULONG deleteContainerResource(SKFHandle_c *container)
{
    const char *name = "deleteContainerResource";
    SkfRegistry &registry = SkfRegistry::instance();
    for (SKFHandle_oc *handle :
         recordsWhere(registry.containerHandles, [&](SKFHandle_oc *h) { return h->container == container; })) {
        if (const ULONG rv = releaseContainerResource(handle)) {
            SKF_LOG(kSevError, name, "%s releaseContainerResource failed", name);
            return rv;
        }
        unregisterAndFree(registry.containerHandles, handle);
    }
    SkfSession session;
    if (const ULONG rv = openContainerSession(container, session.out())) {
        SKF_LOG(kSevError, name, "%s get session failed 0x%x and return 0x%x", name, rv, SAR_FAIL);
        return SAR_FAIL;
    }
    for (bool sign : {true, false}) {
        if (const ULONG rv = destroyKeyPair(name, session.get(), *container, sign))
            return rv;
    }
    SKF_LOG(kSevDebug, name, "total certification %d before destroy certification",
            static_cast<int>(registry.certificates.size()));
    // Works from the registry and does not search the token, so a certificate must have a record,
    // such as CertEnum makes, to be destroyed here.
    for (SKFHandle_ct *certificate :
         recordsWhere(registry.certificates, [&](SKFHandle_ct *c) { return c->container == container; })) {
        if (const CK_RV rv = destroyObject(session.get(), certificate->objectHandle)) {
            const ULONG status = p11Error2SkfError(static_cast<ULONG>(rv));
            SKF_LOG(kSevError, name, "%s exit 0x%x due to destroy cert error", name, status);
            return status;
        }
        unregisterAndFree(registry.certificates, certificate);
    }
    SKF_LOG(kSevDebug, name, "total certification %d after destroy certification",
            static_cast<int>(registry.certificates.size()));
    // The container's own object goes last: ContainerEnum finds a container by it, so after a
    // failure further up the container can still be found and deleted again.
    if (const CK_RV rv = destroyObject(session.get(), container->objectHandle)) {
        const ULONG status = p11Error2SkfError(static_cast<ULONG>(rv));
        SKF_LOG(kSevError, name, "%s exit 0x%x due to destroy cont error", name, status);
        return status;
    }
    return SAR_OK;
}

// Removes containers, then files, then the application's object, which comes last because AppEnum
// finds the application by it. Application handles (SKFHandle_oa) are not touched here.
ULONG deleteAppResource(SKFHandle_a *application)
{
    const char *name = "deleteAppResource";
    SkfRegistry &registry = SkfRegistry::instance();
    for (SKFHandle_c *container :
         recordsWhere(registry.containers, [&](SKFHandle_c *c) { return c->application == application; })) {
        if (const ULONG rv = deleteContainerResource(container)) {
            SKF_LOG(kSevError, name, "%s releaseContainerResource failed", name);
            return rv;
        }
        // deleteContainerResource leaves the record it was given in place, so it is freed here,
        // once the call has succeeded.
        unregisterAndFree(registry.containers, container);
    }
    SKF_LOG(kSevDebug, name, "total file %d before destroy", static_cast<int>(registry.files.size()));
    SkfSession session;
    if (const ULONG rv = openAppSession(application, session.out())) {
        SKF_LOG(kSevError, name, "get session failed 0x%x and return 0x%x", rv, SAR_INVALIDHANDLEERR);
        return SAR_INVALIDHANDLEERR;
    }
    for (SKFHandle_f *file : recordsWhere(registry.files, [&](SKFHandle_f *f) { return f->application == application; })) {
        if (const CK_RV rv = destroyObject(session.get(), file->objectHandle)) {
            SKF_LOG(kSevError, name, "%s destroy file get 0x%x and exit 0x%x", name, static_cast<ULONG>(rv),
                    SAR_OBJERR);
            return SAR_OBJERR;
        }
        unregisterAndFree(registry.files, file);
    }
    SKF_LOG(kSevDebug, name, "total file %d after destroy", static_cast<int>(registry.files.size()));
    if (const CK_RV rv = destroyObject(session.get(), application->objectHandle)) {
        SKF_LOG(kSevError, name, "%s destroy app get 0x%x and exit 0x%x", name, static_cast<ULONG>(rv), SAR_OBJERR);
        return SAR_OBJERR;
    }
    return SAR_OK;
}

} // namespace keywell
