/*
 * Creates, deletes, lists, queries, reads and writes the files of an application, keeping the
 * token's data object and the record in SkfRegistry in step. A call checks its arguments, resolves
 * the application handle, finds the record by application and name, and applies the login and
 * rights rule where one exists. Creation, deletion and writing then open a session and change the
 * token first; the record follows only if that succeeded. Reading, listing and querying need no
 * session. The registry owns the records, and the API lock held by the caller is what keeps a
 * found pointer valid until the call ends.
 */
#include "FileWorkers.h"

#include "SkfLog.h"
#include "SkfObjects.h"
#include "SkfRegistry.h"
#include "SkfSession.h"
#include "WorkerSupport.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace keywell {

namespace {

// Rights fit in one byte, so kAnyone is also the highest value a file can be created with.
constexpr ULONG kMaxRights = 255;
// keywell keeps each file whole in memory and rewrites its object whole on every write, so a
// size from the caller is bounded before anything is made for it.
constexpr ULONG kMaxFileSize = 1024 * 1024;
// kAnyone contains both the admin and the user bit, so a file or application open to anyone also
// passes the tests made for login states 3 and 4.
constexpr ULONG kAnyone = 0xFF;
constexpr ULONG kAdminRight = 0x01;
constexpr ULONG kUserRight = 0x10;

// Matches the owner by the address of its record and the name by exact, case-sensitive comparison,
// so two applications may each have a file of the same name. The name must not be null; the
// workers refuse that beforehand. The registry keeps ownership of the result.
SKFHandle_f *findFile(const SKFHandle_a &application, const char *name)
{
    for (SKFHandle_f *file : SkfRegistry::instance().files) {
        if (file->application == &application && file->name == name)
            return file;
    }
    return nullptr;
}

// Creating and deleting files: the application's create-file rights, tested bit by bit.
ULONG createRule(const char *worker, const SKFHandle_a &application)
{
    // These rights belong to the application; the read and write rights of a file play no part in
    // creating or deleting it.
    const ULONG rights = application.value.fields.createFileRights;
    const ULONG state = application.loginState;
    if (rights == 0) {
        SKF_LOG(kSevError, worker, "%s exit 0x%x due app not authorized to create file", worker, SAR_NOTSUPPORTYETERR);
        return SAR_NOTSUPPORTYETERR;
    }
    if (state == 0) {
        SKF_LOG(kSevError, worker, "%s exit 0x%x due app state error", worker, SAR_INVALIDHANDLEERR);
        return SAR_INVALIDHANDLEERR;
    }
    // State 1 passes only with kAnyone, state 3 needs the admin bit and state 4 the user bit. With
    // rights 0x11, states 3 and 4 pass and state 1 is refused; with 0x10 only state 4 passes.
    if ((state == 1 && rights != kAnyone) || (state == 3 && !(rights & kAdminRight))
        || (state == 4 && !(rights & kUserRight))) {
        SKF_LOG(kSevError, worker, "%s exit 0x%x due app not log in: required %d", worker, SAR_USER_NOT_LOGGED_IN,
                static_cast<int>(rights));
        return SAR_USER_NOT_LOGGED_IN;
    }
    // States 0, 1, 3 and 4 have been dealt with above, so what is left is a state the rule does
    // not know, and it is refused rather than let through.
    if (state == 2 || state > 4) {
        SKF_LOG(kSevError, worker, "%s exit 0x%x: app state error %d", worker, SAR_FAIL, static_cast<int>(state));
        return SAR_FAIL;
    }
    return SAR_OK;
}

// Reading and writing a file: its read or write rights, compared as a whole.
ULONG accessRule(const char *worker, const SKFHandle_a &application, ULONG rights, const char *refusal)
{
    const ULONG state = application.loginState;
    if (rights == 0) {
        SKF_LOG(kSevError, worker, refusal, worker, SAR_NOTSUPPORTYETERR);
        return SAR_NOTSUPPORTYETERR;
    }
    // Rights of exactly 0x10 shut out state 3, and exactly 0x01 shut out state 4; 0x11 equals
    // neither, so both states pass. State 1 again needs kAnyone.
    if ((state == 1 && rights != kAnyone) || (state == 3 && rights == kUserRight)
        || (state == 4 && rights == kAdminRight)) {
        SKF_LOG(kSevError, worker, "%s exit 0x%x, not log in. require: %d", worker, SAR_USER_NOT_LOGGED_IN,
                static_cast<int>(rights));
        return SAR_USER_NOT_LOGGED_IN;
    }
    // State 0 is answered with SAR_FAIL here, while createRule answers it with
    // SAR_INVALIDHANDLEERR.
    if (state == 0 || state == 2 || state > 4) {
        SKF_LOG(kSevError, worker, "%s exit 0x%x: app state %d", worker, SAR_FAIL, static_cast<int>(state));
        return SAR_FAIL;
    }
    return SAR_OK;
}

// The stored value of a file: its rights, then its content.
std::vector<BYTE> fileValue(ULONG readRights, ULONG writeRights, const std::vector<BYTE> &content)
{
    std::vector<BYTE> value;
    appendWord(&value, readRights);
    appendWord(&value, writeRights);
    value.insert(value.end(), content.begin(), content.end());
    return value;
}

// Logs and returns the status in one step, so that a worker can end with it directly.
ULONG fileNotFound(const char *worker)
{
    SKF_LOG(kSevError, worker, "%s exit 0x%x", worker, SAR_FILE_NOT_EXIST);
    return SAR_FILE_NOT_EXIST;
}

} // namespace

// The new file has its full size from the start, filled with zeros; size 0 is accepted and gives
// an empty file that later writes can extend.
ULONG M_SKF_CreateFile(HAPPLICATION application, LPSTR name, ULONG size, ULONG readRights, ULONG writeRights)
{
    const char *worker = "M_SKF_CreateFile";
    if (!application || !name || readRights > kMaxRights || writeRights > kMaxRights || size > kMaxFileSize) {
        SKF_LOG(kSevError, worker, "%s exit 0x%x", worker, SAR_INVALIDPARAMERR);
        return SAR_INVALIDPARAMERR;
    }
    SKF_LOG(kSevVerbose, worker, "file to be created: %s, %d %d %d", name, static_cast<int>(size),
            static_cast<int>(readRights), static_cast<int>(writeRights));
    if (const ULONG rv = checkApplicationHandle(worker, application))
        return rv;
    SKFHandle_a &app = applicationOf(application);
    if (const ULONG rv = createRule(worker, app))
        return rv;
    // Names must be unique within an application, since findFile returns the first match and could
    // not tell two records apart.
    if (findFile(app, name)) {
        SKF_LOG(kSevError, worker, "%s exit 0x%x for file %s", worker, SAR_FILE_ALREADY_EXIST, name);
        return SAR_FILE_ALREADY_EXIST;
    }
    // The unique_ptr frees the record on the failure returns below; the registry gets it only once
    // the token object exists and its handle is stored in the record.
    auto file = std::make_unique<SKFHandle_f>();
    file->application = &app;
    file->name = name;
    file->readRights = readRights;
    file->writeRights = writeRights;
    file->content.assign(size, 0);
    SkfSession session;
    if (const ULONG rv = openAppSession(&app, session.out())) {
        SKF_LOG(kSevError, worker, "%s get session failed 0x%x and return 0x%x", worker, rv, SAR_FAIL);
        return SAR_FAIL;
    }
    if (const ULONG rv = createDataObject(session.get(), ownerName(app, "file"), file->name,
                                          fileValue(readRights, writeRights, file->content), &file->objectHandle)) {
        SKF_LOG(kSevError, worker, "%s create file failed 0x%x and return 0x%x", worker, rv, SAR_WRITEFILEERR);
        return SAR_WRITEFILEERR;
    }
    SKF_LOG(kSevDebug, worker, "%s exit with %p for file %s", worker, application, name);
    SkfRegistry::instance().files.insert(file.release());
    return SAR_OK;
}

// Deletion falls under the same application right as creation. The session is opened before the
// file is looked up, so without a session the answer is SAR_FAIL even for a name that does not
// exist.
ULONG M_SKF_DeleteFile(HAPPLICATION application, LPSTR name)
{
    const char *worker = "M_SKF_DeleteFile";
    if (!application || !name) {
        SKF_LOG(kSevError, worker, "%s exit 0x%x", worker, SAR_INVALIDPARAMERR);
        return SAR_INVALIDPARAMERR;
    }
    SKF_LOG(kSevVerbose, worker, "file to be deleted: %s", name);
    if (const ULONG rv = checkApplicationHandle(worker, application))
        return rv;
    SKFHandle_a &app = applicationOf(application);
    if (const ULONG rv = createRule(worker, app))
        return rv;
    SkfSession session;
    if (openAppSession(&app, session.out()) != SAR_OK)
        return SAR_FAIL;
    SKFHandle_f *file = findFile(app, name);
    if (!file)
        return fileNotFound(worker);
    // If the token refuses, the record stays in the registry and the file can still be found.
    if (const CK_RV rv = p11()->standard.C_DestroyObject(session.get(), file->objectHandle)) {
        SKF_LOG(kSevError, worker, "%s exit 0x%x due delete file failure 0x%x", worker, SAR_FILE_NOT_EXIST,
                static_cast<ULONG>(rv));
        return SAR_FILE_NOT_EXIST;
    }
    // The registry holds the bare pointer, so the record leaves the set before its memory is
    // freed; otherwise later searches would follow a dangling pointer.
    SkfRegistry::instance().files.erase(file);
    delete file;
    SKF_LOG(kSevDebug, worker, "%s exit with %p for file %s", worker, application, name);
    return SAR_OK;
}

// Asks for no login and no rights: a valid application handle is enough. names may be null, as
// only size is required here, and returnNameList receives both.
ULONG M_SKF_EnumFiles(HAPPLICATION application, LPSTR names, ULONG *size)
{
    const char *worker = "M_SKF_EnumFiles";
    if (!application || !size) {
        SKF_LOG(kSevError, worker, "%s exit 0x%x", worker, SAR_INVALIDPARAMERR);
        return SAR_INVALIDPARAMERR;
    }
    if (const ULONG rv = checkApplicationHandle(worker, application))
        return rv;
    const SKFHandle_a &app = applicationOf(application);
    std::vector<std::string> list;
    for (const SKFHandle_f *file : SkfRegistry::instance().files) {
        if (file->application == &app)
            list.push_back(file->name);
    }
    return returnNameList(worker, list, names, size, kSevVerbose, "file enum result:");
}

ULONG M_SKF_GetFileInfo(HAPPLICATION application, LPSTR name, FILEATTRIBUTE *info)
{
    const char *worker = "M_SKF_GetFileInfo";
    if (!application || !name || !info) {
        SKF_LOG(kSevError, worker, "%s exit 0x%x", worker, SAR_INVALIDPARAMERR);
        return SAR_INVALIDPARAMERR;
    }
    if (const ULONG rv = checkApplicationHandle(worker, application))
        return rv;
    const SKFHandle_f *file = findFile(applicationOf(application), name);
    if (!file)
        return fileNotFound(worker);
    // Zeroing the field first leaves no old caller data behind a short name; a name longer than
    // the field is cut to its size.
    std::memset(info->FileName, 0, sizeof(info->FileName));
    std::memcpy(info->FileName, file->name.data(), std::min(file->name.size(), sizeof(info->FileName)));
    info->FileSize = static_cast<ULONG>(file->content.size());
    info->ReadRights = file->readRights;
    info->WriteRights = file->writeRights;
    SKF_LOG(kSevDebug, worker, "%s exit with %p for %s", worker, application, name);
    return SAR_OK;
}

// A read past the end is refused, while one that starts inside the file and runs over its end is
// shortened, with the real count returned in outLength.
ULONG M_SKF_ReadFile(HAPPLICATION application, LPSTR name, ULONG offset, ULONG size, BYTE *out, ULONG *outLength)
{
    const char *worker = "M_SKF_ReadFile";
    if (!application || !name || !outLength || size == 0) {
        SKF_LOG(kSevError, worker, "%s exit 0x%x", worker, SAR_INVALIDPARAMERR);
        return SAR_INVALIDPARAMERR;
    }
    SKF_LOG(kSevVerbose, worker, "file to read: %s, %d %d %p %d", name, static_cast<int>(offset),
            static_cast<int>(size), static_cast<void *>(out), static_cast<int>(*outLength));
    // A null buffer is a length query: it is answered with the caller's own size, before the
    // handle or the file is looked at.
    if (!out) {
        *outLength = size;
        return SAR_OK;
    }
    if (const ULONG rv = checkApplicationHandle(worker, application))
        return rv;
    const SKFHandle_a &app = applicationOf(application);
    const SKFHandle_f *file = findFile(app, name);
    if (!file)
        return fileNotFound(worker);
    if (const ULONG rv = accessRule(worker, app, file->readRights, "%s exit 0x%x due file cannot read"))
        return rv;
    // An offset equal to the size is refused too, so reading an empty file fails even at offset 0.
    if (offset >= file->content.size()) {
        SKF_LOG(kSevError, worker, "%s exit 0x%x due to offset more than file size", worker, SAR_FILEERR);
        return SAR_FILEERR;
    }
    // The offset is below the size by now, so the subtraction cannot wrap. For a file of 1000
    // bytes, offset 900 and room for 200, count is 100.
    const ULONG count = std::min(static_cast<ULONG>(file->content.size()) - offset, *outLength);
    std::memcpy(out, file->content.data() + offset, count);
    *outLength = count;
    SKF_LOG(kSevDebug, worker, "%s exit with %p for file %s", worker, application, name);
    return SAR_OK;
}

ULONG M_SKF_WriteFile(HAPPLICATION application, LPSTR name, ULONG offset, BYTE *data, ULONG size)
{
    const char *worker = "M_SKF_WriteFile";
    if (!application || !name || !data || size == 0) {
        SKF_LOG(kSevError, worker, "%s exit 0x%x", worker, SAR_INVALIDPARAMERR);
        return SAR_INVALIDPARAMERR;
    }
    SKF_LOG(kSevVerbose, worker, "file to write: %s, %d %p %d", name, static_cast<int>(offset),
            static_cast<void *>(data), static_cast<int>(size));
    if (const ULONG rv = checkApplicationHandle(worker, application))
        return rv;
    const SKFHandle_a &app = applicationOf(application);
    SKFHandle_f *file = findFile(app, name);
    if (!file)
        return fileNotFound(worker);
    if (const ULONG rv = accessRule(worker, app, file->writeRights, "%s exit 0x%x due file cannot write"))
        return rv;
    // Unlike reading, writing may start exactly at the end, which appends. Starting further on is
    // refused, so a write never leaves a gap.
    if (offset > file->content.size()) {
        SKF_LOG(kSevError, worker, "%s exit 0x%x due to offset more than file size", worker, SAR_FILEERR);
        return SAR_FILEERR;
    }
    // Adding in size_t, where that is wider than ULONG, keeps a huge size from wrapping round to a
    // small end that would pass the limit.
    const size_t end = static_cast<size_t>(offset) + size;
    if (end > kMaxFileSize)
        return invalidParameter(worker);
    std::vector<BYTE> content = file->content;
    // The content grows when needed but never shrinks. In a file of 100 bytes, 20 bytes at offset
    // 90 extend it to 110, while 20 bytes at offset 10 leave it at 100.
    if (end > content.size())
        content.resize(end);
    std::copy(data, data + size, content.begin() + offset);
    // The cache changes only with the token, so that memory and token agree when a write fails.
    SkfSession session;
    if (openAppSession(&app, session.out()) != SAR_OK)
        return SAR_FAIL;
    // The object value is replaced as a whole, so the unchanged rights words have to be written
    // again in front of the new content.
    if (const ULONG rv = writeObjectValue(session.get(), file->objectHandle,
                                          fileValue(file->readRights, file->writeRights, content))) {
        SKF_LOG(kSevError, worker, "%s exit 0x%x due to write file error 0x%x", worker, SAR_OBJERR, rv);
        return SAR_OBJERR;
    }
    file->content = std::move(content);
    SKF_LOG(kSevDebug, worker, "%s exit with %p for file %s", worker, application, name);
    return SAR_OK;
}

} // namespace keywell
