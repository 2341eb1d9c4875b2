#pragma once
// The answers that reach AttachmentDownloader from the HTTP and crypto threads during the
// download of a received attachment, one record per answer. Each carries the sign-in
// generation of its request; an answer of an earlier sign-in is dropped.

#include <QMetaType>
#include <QString>

#include <cstdint>
#include <functional>

namespace velmora {

class Message;

struct FetchAttachmentLocationApiResponse {
    bool success = false;
    QString location;
    std::function<void()> continuation;
    Message *message = nullptr;
    uint64_t signInGeneration = 0;
};

struct DownloadAttachmentApiProgress {
    int64_t received = 0;
    int64_t total = 0;
    Message *message = nullptr;
    uint64_t signInGeneration = 0;
};

struct DownloadAttachmentApiResponse {
    bool success = false;
    std::function<void()> continuation;
    Message *message = nullptr;
    uint64_t signInGeneration = 0;
    QString path; // the file the download wrote
};

struct AttachmentDecryptionResponse {
    int code = -1;
    QString sourcePath;
    QString targetPath;
    std::function<void()> continuation;
    Message *message = nullptr;
    uint64_t signInGeneration = 0;
};

} // namespace velmora

Q_DECLARE_METATYPE(velmora::FetchAttachmentLocationApiResponse)
Q_DECLARE_METATYPE(velmora::DownloadAttachmentApiProgress)
Q_DECLARE_METATYPE(velmora::DownloadAttachmentApiResponse)
Q_DECLARE_METATYPE(velmora::AttachmentDecryptionResponse)
