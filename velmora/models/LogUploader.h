#pragma once
// Sends the program's logs to the server for support: the log directory is zipped into a
// private temporary folder of this upload (never a fixed name in the shared temporary
// directory, where another local user could plant it and a second upload would overwrite
// it mid-flight), a new attachment of type 4 is created, the archive is uploaded to its
// location, and the server is told the attachment's id. The archive goes when the upload
// ends, however it ends.
//
// Threads: upload() is called in any thread and returns at once; the steps after it run in
// "HTTP Control Thread", where the completion callback is called exactly once. Failure: a
// zip that cannot be made makes upload() return false without calling back; any later
// step that fails calls back with false.

#include <QString>

#include <functional>

namespace velmora {

class LogUploader {
public:
    using Done = std::function<void(bool success)>;

    // The type of attachment the server files logs under.
    static constexpr int kLogAttachmentType = 4;

    // True once the archive is made and the first request is on its way.
    bool upload(Done done);

    // Zips the whole folder, recursively, into archivePath; false when that fails.
    static bool compressLogs(const QString &folder, const QString &archivePath);
};

} // namespace velmora
