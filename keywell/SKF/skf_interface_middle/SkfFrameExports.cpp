// The exports of the frame: the working path and the log set-up (neither under the API
// lock), SKF_GetKeyInfoEx, and the functions keywell refuses without taking the lock.

#include "MutexSKF.h"
#include "SealkitLink.h"
#include "SkfLog.h"
#include "skf.h"

#include <cstdint>

using namespace keywell;

extern "C" {

// Looks the function up in sealkit on each call and passes its status through unchanged. SAR_FAIL
// also covers a sealkit that is not loaded or lacks the name.
ULONG SKF_SetworkingPath(LPSTR path)
{
    using SetPath = uint32_t (*)(const char *);
    // symbol() returns a bare pointer, so the compiler cannot check this signature; it has to
    // agree with sealkit's function.
    auto setPath = reinterpret_cast<SetPath>(SealkitLink::instance().symbol("vlt_set_working_path"));
    return setPath ? setPath(path) : SAR_FAIL;
}

// configLog returns 1 on every path, so the result does not tell the caller whether a log file was
// opened.
ULONG SKF_ConfigLogEx(ULONG level, LPSTR directory)
{
    return configLog(level, directory);
}

// Takes the API lock, unlike the refusals below, so it waits for a running call before it logs and
// refuses. Neither argument is read.
ULONG SKF_GetKeyInfoEx(HANDLE, void *)
{
    return underApiLock([] {
        SKF_LOG(kSevError, "M_SKF_GetKeyInfoEx", "%s exit 0x%x", "M_SKF_GetKeyInfoEx", SAR_NOTSUPPORTYETERR);
        return SAR_NOTSUPPORTYETERR;
    });
}

// This and the exports below return a fixed status without reading an argument, so null pointers
// and stale handles get the same answer, and output parameters keep the values the caller put
// there.
ULONG SKF_CancelWaitForDevEvent()
{
    return SAR_NOTSUPPORTYETERR;
}

// Returns at once instead of blocking, so a caller that waits for events in a loop must stop on
// this status or it will spin.
ULONG SKF_WaitForDevEvent(LPSTR, ULONG *, ULONG *)
{
    return SAR_NOTSUPPORTYETERR;
}

ULONG SKF_GenRSAKeyPair(HCONTAINER, ULONG, void *)
{
    return SAR_NOTSUPPORTYETERR;
}

ULONG SKF_GenExtRSAKey(DEVHANDLE, ULONG, void *)
{
    return SAR_NOTSUPPORTYETERR;
}

// No MAC handle is written, so a caller has nothing valid to hand to the update and final calls.
ULONG SKF_MacInit(HANDLE, BLOCKCIPHERPARAM *, HANDLE *)
{
    return SAR_NOTSUPPORTYETERR;
}

ULONG SKF_MacUpdate(HANDLE, BYTE *, ULONG)
{
    return SAR_NOTSUPPORTYETERR;
}

ULONG SKF_MacFinal(HANDLE, BYTE *, ULONG *)
{
    return SAR_NOTSUPPORTYETERR;
}

ULONG SKF_Mac(HANDLE, BYTE *, ULONG, BYTE *, ULONG *)
{
    return SAR_NOTSUPPORTYETERR;
}

ULONG SKF_RSASignData(HCONTAINER, BYTE *, ULONG, BYTE *, ULONG *)
{
    return SAR_NOTSUPPORTYETERR;
}

ULONG SKF_Transmit(DEVHANDLE, BYTE *, ULONG, BYTE *, ULONG *)
{
    return SAR_NOTSUPPORTYETERR;
}

ULONG SKF_RSAVerify(DEVHANDLE, void *, BYTE *, ULONG, BYTE *, ULONG)
{
    return SAR_NOTSUPPORTYETERR;
}

ULONG SKF_ImportRSAKeyPair(HCONTAINER, ULONG, BYTE *, ULONG, BYTE *, ULONG)
{
    return SAR_NOTSUPPORTYETERR;
}

ULONG SKF_RSAExportSessionKey(HCONTAINER, ULONG, void *, BYTE *, ULONG *, HANDLE *)
{
    return SAR_NOTSUPPORTYETERR;
}

ULONG SKF_ExtRSAPubKeyOperation(DEVHANDLE, void *, BYTE *, ULONG, BYTE *, ULONG *)
{
    return SAR_NOTSUPPORTYETERR;
}

ULONG SKF_ExtRSAPriKeyOperation(DEVHANDLE, void *, BYTE *, ULONG, BYTE *, ULONG *)
{
    return SAR_NOTSUPPORTYETERR;
}

ULONG SKF_GenerateAgreementDataWithECC(HCONTAINER, ULONG, ECCPUBLICKEYBLOB *, BYTE *, ULONG, HANDLE *)
{
    return SAR_NOTSUPPORTYETERR;
}

ULONG SKF_GenerateKeyWithECC(HANDLE, ECCPUBLICKEYBLOB *, ECCPUBLICKEYBLOB *, BYTE *, ULONG, HANDLE *)
{
    return SAR_NOTSUPPORTYETERR;
}

ULONG SKF_GenerateAgreementDataAndKeyWithECC(HANDLE, ULONG, ECCPUBLICKEYBLOB *, ECCPUBLICKEYBLOB *,
                                             ECCPUBLICKEYBLOB *, BYTE *, ULONG, BYTE *, ULONG, HANDLE *)
{
    return SAR_NOTSUPPORTYETERR;
}

} // extern "C"
