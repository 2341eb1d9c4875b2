/*
 * Answers what an opcode number means to the worker: whether it is known, its trace name, and
 * whether its outcome goes to the decrypt callback.
 */
#include "secure/EncDecOperation.h"

namespace velmora {

namespace {

// Indexed by opcode, so the order must follow EncDecOpcode: 5 gives "PersonalTextDec". A new last
// opcode also moves the upper bound in isKnownOpcode().
constexpr const char *kOpcodeNames[] = {
    "GroupTextEnc",   "GroupTextDec",          "GroupAttachmentEnc",        "GroupAttachmentDec",
    "PersonalTextEnc", "PersonalTextDec",      "PersonalAttachmentEnc",     "PersonalAttachmentDec",
    "PersonalAttachmentForward", "GroupAttachmentForward",
};

} // namespace

bool EncDecOperation::isKnownOpcode(qint32 opcode) { return opcode >= GroupTextEnc && opcode <= GroupAttachmentForward; }

const char *EncDecOperation::opcodeName(qint32 opcode) { return isKnownOpcode(opcode) ? kOpcodeNames[opcode] : ""; }

bool EncDecOperation::isDecryption(qint32 opcode)
{
    return opcode == GroupTextDec || opcode == GroupAttachmentDec || opcode == PersonalTextDec
        || opcode == PersonalAttachmentDec;
}

} // namespace velmora
