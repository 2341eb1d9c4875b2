#pragma once
// The attachment part of a message: the file kept in the account's attachment store and
// its thumbnail, with the paths where they live. Part of Message (see Message.h for who
// may read and write it).
//
// A file name can come from the sender: filename keeps it as sent, the screens show
// shownName(), and the disk only ever gets diskName(), a plain base name, so no name can
// place a file outside the attachment's own folder or pass for another type.

#include "business/message/MessageEnums.h"
#include "secure/CipherTextVersion.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

namespace velmora {

class MessageAttachment {
public:
    // The longest disk name, in UTF-8 bytes: with the older "<fileId>." prefix it still
    // fits the 255 bytes a file name may have.
    static constexpr int kMaxDiskNameBytes = 200;

    QString stateName() const { return attachmentStateName(state); }

    // filename made safe for the disk: its last path component, without control
    // characters and direction controls (DirectionControls.h), at most kMaxDiskNameBytes long (the suffix kept); fileId when nothing
    // usable is left; empty when filename is empty.
    QString diskName() const;
    // filename as the screens and dialogs show it: without direction controls, so that it
    // reads in the order its suffix is taken in; otherwise as sent.
    QString shownName() const;

    // <attachment store>/<fileId>[/<diskName>]; empty when the account has no store.
    QString filePath(qint64 accountId) const;
    // filePath when that file exists, else the first that exists of the older
    // <store>/<fileId>[.<diskName>] and, for a file stored before direction controls were
    // kept off the disk, both layouts under its name with them; else filePath all the same.
    QString localFilePath(qint64 accountId) const;
    // Whether the file is whole: none to keep, uploaded, decrypted or forwarded. A file on
    // its way (being copied, encrypted, uploaded, downloaded or decrypted) may be partial
    // or still cipher text at its path.
    bool isAtRest() const;
    // localFilePath while the attachment is at rest; empty otherwise, so that no partial
    // bytes are shown, opened, copied or saved as the file.
    QString restingFilePath(qint64 accountId) const;
    // <thumbnail store>/<fileId>; empty when the account has no store.
    QString thumbPath(qint64 accountId) const;

    AttachmentState state = AttachmentInvalid;
    quint64 id = 0;             // the server's attachment id
    QString fileId;             // entry in the attachment store; set by MessageCache::create
    QString filename;           // as sent; shown as shownName()
    qint32 width = -1;
    qint32 height = -1;
    QByteArray key;             // as the crypto library returned it
    CipherTextVersion cipherTextVersion = CipherNone;
    qint32 progress = 0;        // percent; in memory only
    bool playing = false;       // voice being played; in memory only
    AttachmentState thumbState = AttachmentInvalid;
    qint32 thumbWidth = -1;
    qint32 thumbHeight = -1;
    bool listened = false;      // voice: already played
    qint32 duration = 0;        // voice: as carried on the wire
    qint64 announcedSize = 0;   // received files: the size their message gave; 0 when none
};

} // namespace velmora
