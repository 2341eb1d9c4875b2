/*
 * Tells whether a pointer is a current handle or record by looking up its address in the matching
 * registry, and fills the registries from the token. The enumerations share one path: check the
 * owner's record, open a session for it, search by a string built for that owner, read the label
 * and where needed the value of each match, and register a new record. They depend on each other
 * in order, because containers and files need a registered application and certificates a
 * registered container. A run does not look for records made earlier, so repeating it for the same
 * owner adds a second set.
 */
#include "HandleCheck.h"

#include "SkfLog.h"
#include "SkfObjects.h"
#include "SkfRegistry.h"
#include "SkfSession.h"

namespace keywell {

namespace {

// Compares addresses only; the pointer is never followed.
template <typename Record>
ULONG inRegistry(const SkfRecordList<Record> &registry, const void *pointer)
{
    // The list is keyed by non-const Record pointers, so the const is cast away just to form the
    // key.
    return registry.count(static_cast<Record *>(const_cast<void *>(pointer))) ? SAR_OK : SAR_INVALIDHANDLEERR;
}

} // namespace

// Looks among the handles given to callers, while DevCheck looks among the device records those
// handles point to. The application and container checks are paired in the same way.
ULONG HandleCheck::OutDevCheck(const void *handle) const
{
    return inRegistry(SkfRegistry::instance().deviceHandles, handle);
}

ULONG HandleCheck::DevCheck(const void *device) const
{
    return inRegistry(SkfRegistry::instance().devices, device);
}

ULONG HandleCheck::Check(const void *applicationHandle) const
{
    const char *name = "HandleCheck::Check";
    // NULL is told apart before the lookup, which would report it as an invalid handle instead of
    // an invalid parameter.
    if (!applicationHandle) {
        SKF_LOG(kSevError, name, "%s app null", name);
        return SAR_INVALIDPARAMERR;
    }
    const auto &handles = SkfRegistry::instance().applicationHandles;
    SKF_LOG(kSevError, name, "%s, setoutapphandle size: %d", name, static_cast<int>(handles.size()));
    // Asking for the level first spares the walk over the registry when debug logging is off.
    if (logEnabled(kSevDebug)) {
        for (const SKFHandle_oa *element : handles)
            logMessage(kSevDebug, name, __LINE__, "*it = %p", static_cast<const void *>(element));
    }
    return inRegistry(handles, applicationHandle);
}

ULONG HandleCheck::AppCheck(const void *application) const
{
    return inRegistry(SkfRegistry::instance().applications, application);
}

ULONG HandleCheck::OutContainerCheck(const void *handle) const
{
    return inRegistry(SkfRegistry::instance().containerHandles, handle);
}

ULONG HandleCheck::ContainerCheck(const void *container) const
{
    return inRegistry(SkfRegistry::instance().containers, container);
}

ULONG HandleCheck::SymCheck(const void *handle) const
{
    return inRegistry(SkfRegistry::instance().symmetric, handle);
}

} // namespace keywell

namespace keywell {

namespace {

// A CK_ATTRIBUTE holds an address and not a value, so these constants need storage that outlives
// the templates pointing at them.
constexpr CK_BBOOL kTrue = CK_TRUE;
constexpr CK_OBJECT_CLASS kDataClass = CKO_DATA;

// The result borrows `value`: the caller keeps that memory alive until the search has run. The
// const is cast away because pValue is a plain void pointer in PKCS#11; a search template is only
// read.
CK_ATTRIBUTE attribute(CK_ATTRIBUTE_TYPE type, const void *value, size_t length)
{
    return {type, const_cast<void *>(value), static_cast<CK_ULONG>(length)};
}

// One enumeration on the owner's session: reads every object the search finds (its label, and
// its value when `withValue`) and hands them to `make`, which makes the record; the first
// failing call or record ends it. `exitWord` is the word its failure texts use.
template <typename Make>
ULONG loadObjects(const char *name, const char *exitWord, ULONG session, std::vector<CK_ATTRIBUTE> templ,
                  bool withValue, Make make)
{
    // The handles are collected and the search is closed before the first attribute is read, so
    // `make` runs with no search open on the session.
    std::vector<CK_OBJECT_HANDLE> objects;
    if (const CK_RV rv = findObjects(session, templ.data(), templ.size(), &objects)) {
        SKF_LOG(kSevError, name, "%s Adapter_C_FindObjects %s 0x%x", name, exitWord, static_cast<ULONG>(rv));
        return static_cast<ULONG>(rv);
    }
    for (CK_OBJECT_HANDLE object : objects) {
        std::vector<BYTE> label;
        std::vector<BYTE> value;
        // The read list carries the addresses of `label` and `value`, which is how readAttributes
        // fills them; both are created anew for each object, so moving them into `make` below
        // leaves nothing behind for the next round.
        std::vector<AttributeRead> reads = {{CKA_LABEL, &label}};
        if (withValue)
            reads.push_back({CKA_VALUE, &value});
        if (const CK_RV rv = readAttributes(session, object, std::move(reads))) {
            SKF_LOG(kSevError, name, "%s Adapter_C_GetAttributeValue %s 0x%x", name, exitWord,
                    static_cast<ULONG>(rv));
            return static_cast<ULONG>(rv);
        }
        if (const ULONG rv = make(static_cast<ULONG>(object), std::move(label), std::move(value)))
            return rv;
    }
    return SAR_OK;
}

} // namespace

// Turns each token object under the version's application attribute into an application record:
// the label becomes the name, and the value is parsed by the record itself. The version is kept in
// the record because the separator in owner names and the layout of certificate labels depend on
// it.
ULONG HandleCheck::AppEnum(SKFHandle_d *device, ULONG version) const
{
    const char *name = "HandleCheck::AppEnum";
    if (!device)
        return SAR_INVALIDPARAMERR;
    SkfSession session;
    // The order matters: the device is handed to openDevSession only after its address was found
    // in the registry. A session that does not open is reported with the same status as an unknown
    // device.
    if (DevCheck(device) != SAR_OK || openDevSession(device, session.out()) != SAR_OK)
        return SAR_INVALIDHANDLEERR;
    // Must precede the choice below, which would take any value other than 1 for version 2.
    if (version != 1 && version != 2) {
        SKF_LOG(kSevError, name, "unsupported app data structure version: %d", static_cast<int>(version));
        return SAR_INVALIDHANDLEERR;
    }
    const char *appAttribute = version == 1 ? kAppAttributeV1 : kAppAttributeV2;
    return loadObjects(name, "exit", session.get(),
                       {attribute(CKA_APPLICATION, appAttribute, sizeof(kAppAttributeV2) - 1),
                        attribute(CKA_TOKEN, &kTrue, sizeof(kTrue))},
                       true, [&](ULONG object, std::vector<BYTE> label, std::vector<BYTE> value) {
                           auto *application = new SKFHandle_a;
                           application->device = device;
                           application->name.assign(label.begin(), label.end());
                           application->objectHandle = object;
                           application->version = version;
                           const ULONG parsed = application->value.load(value.data(), static_cast<ULONG>(value.size()));
                           if (parsed != SAR_OK) {
                               SKF_LOG(kSevError, name, "%s DerializationSKFValueApplication exit 0x%x", name, parsed);
                               // The record is not registered at this point, so no other code
                               // could free it later.
                               delete application;
                               return parsed;
                           }
                           SkfRegistry::instance().applications.insert(application);
                           return SAR_OK;
                       });
}

// Finds the containers by the owner string: for a version-2 application named APP it is
// "APP#container". Only the label is read, as the container record takes nothing from the object's
// value.
ULONG HandleCheck::ContainerEnum(SKFHandle_a *application) const
{
    const char *name = "HandleCheck::ContainerEnum";
    if (!application)
        return SAR_INVALIDPARAMERR;
    SkfSession session;
    if (AppCheck(application) != SAR_OK || openAppSession(application, session.out()) != SAR_OK)
        return SAR_INVALIDHANDLEERR;
    // The template below points into this string, so it has to stay alive and unchanged until
    // loadObjects returns. In version 1 it contains a zero byte, where the logged text stops,
    // while the search uses the full size.
    const std::string owner = ownerName(*application, "container");
    SKF_LOG(kSevDebug, name, "%s: containerDesc: %s ", name, owner.c_str());
    return loadObjects(name, "eixt", session.get(),
                       {attribute(CKA_CLASS, &kDataClass, sizeof(kDataClass)),
                        attribute(CKA_APPLICATION, owner.data(), owner.size()),
                        attribute(CKA_TOKEN, &kTrue, sizeof(kTrue)), attribute(CKA_PRIVATE, &kTrue, sizeof(kTrue))},
                       false, [&](ULONG object, std::vector<BYTE> label, std::vector<BYTE>) {
                           auto *container = new SKFHandle_c;
                           container->application = application;
                           container->name.assign(label.begin(), label.end());
                           container->objectHandle = object;
                           SkfRegistry::instance().containers.insert(container);
                           return SAR_OK;
                       });
}

// Loads the files of an application with their content. A file object's value is two 4-byte words,
// the read and the write rights, followed by the content.
ULONG HandleCheck::FileEnum(SKFHandle_a *application) const
{
    const char *name = "HandleCheck::FileEnum";
    if (!application)
        return SAR_INVALIDPARAMERR;
    SkfSession session;
    if (AppCheck(application) != SAR_OK || openAppSession(application, session.out()) != SAR_OK)
        return SAR_INVALIDHANDLEERR;
    const std::string owner = ownerName(*application, "file");
    return loadObjects(name, "eixt", session.get(), {attribute(CKA_APPLICATION, owner.data(), owner.size())}, true,
                       [&](ULONG object, std::vector<BYTE> label, std::vector<BYTE> value) {
                           // Guards the two readWord calls and the offset of 8 below. A value of
                           // exactly 8 bytes is an empty file, one of 20 bytes has 12 bytes of
                           // content, and one of 7 bytes ends the enumeration with SAR_OBJERR.
                           if (value.size() < 8)
                               return SAR_OBJERR;
                           auto *file = new SKFHandle_f;
                           file->application = application;
                           file->name.assign(label.begin(), label.end());
                           file->objectHandle = object;
                           file->readRights = readWord(value.data());
                           file->writeRights = readWord(value.data() + 4);
                           file->content.assign(value.begin() + 8, value.end());
                           SkfRegistry::instance().files.insert(file);
                           return SAR_OK;
                       });
}

// Loads the certificates of one container, whose two flags travel in the object's label: as two
// 4-byte words in version 1, as two characters in version 2. A version-2 label "10" gives
// firstLabelFlag 1 and signFlag 0.
ULONG HandleCheck::CertEnum(SKFHandle_c *container) const
{
    const char *name = "HandleCheck::CertEnum";
    if (!container)
        return SAR_INVALIDPARAMERR;
    SkfSession session;
    if (ContainerCheck(container) != SAR_OK || openContainerSession(container, session.out()) != SAR_OK)
        return SAR_INVALIDHANDLEERR;
    const std::string owner = certOwnerName(*container);
    const bool version1 = container->application->version == 1;
    return loadObjects(name, "eixt", session.get(), {attribute(CKA_APPLICATION, owner.data(), owner.size())}, true,
                       [&](ULONG object, std::vector<BYTE> label, std::vector<BYTE> value) {
                           // A version-1 label is two words; sealkit keeps labels zero-padded
                           // and gives them back without the trailing zeros, which are restored.
                           if (version1 && label.size() < 8u)
                               label.resize(8u, 0);
                           // After the padding a version-1 label has at least 8 bytes and passes;
                           // for version 2 this keeps label[0] and label[1] within the label.
                           if (label.size() < (version1 ? 8u : 2u)) {
                               SKF_LOG(kSevError, name, "%s Adapter_C_GetAttributeValue get obj error (%d) eixt 0x%x",
                                       name, static_cast<int>(label.size()), SAR_OBJERR);
                               return SAR_OBJERR;
                           }
                           auto *certificate = new SKFHandle_ct;
                           certificate->container = container;
                           certificate->firstLabelFlag = version1 ? readWord(label.data()) : label[0] == '1';
                           certificate->signFlag = version1 ? readWord(label.data() + 4) : label[1] == '1';
                           certificate->objectHandle = object;
                           certificate->value = std::move(value);
                           SkfRegistry::instance().certificates.insert(certificate);
                           return SAR_OK;
                       });
}

} // namespace keywell
