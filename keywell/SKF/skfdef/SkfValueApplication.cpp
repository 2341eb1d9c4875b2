/*
 * Converts an application's PIN and rights record to and from its flat stored form, and keeps a
 * parsed copy that owns its PIN bytes. Writer and reader go through the fields in the same order,
 * which is all that identifies a field, so a change to one needs the same change in the other.
 * Loading parses twice: first for the lengths, then into buffers of those sizes.
 */
#include "SkfValueApplication.h"

#include "SkfLog.h"
#include "SkfObjects.h"

#include <cstring>

namespace keywell {

namespace {

void appendPin(std::vector<BYTE> *out, const SkfPin &pin)
{
    appendWord(out, pin.length);
    // Without data, zeros fill the PIN's place so that the bytes still agree with the length word.
    // A 6-byte PIN takes 10 bytes either way.
    if (pin.data)
        out->insert(out->end(), pin.data, pin.data + pin.length);
    else
        out->insert(out->end(), pin.length, 0);
}

void appendBlock(std::vector<BYTE> *out, const SkfPinBlock &block)
{
    appendPin(out, block.initial);
    appendPin(out, block.current);
    appendWord(out, block.maxRetry);
    appendWord(out, block.remainRetry);
}

// Reads the value front to back; every read checks the bytes left first.
class Reader {
public:
    Reader(const BYTE *value, ULONG length) : m_pos(value), m_end(value + length) {}

    bool word(ULONG *out)
    {
        if (m_end - m_pos < 4)
            return false;
        *out = readWord(m_pos);
        m_pos += 4;
        return true;
    }

    bool pin(SkfPin *pin)
    {
        ULONG length = 0;
        // Compares the length with the bytes left instead of adding it to the position, so a huge
        // stored length cannot overflow the pointer: 0xFFFFFFFF with 10 bytes left is refused.
        if (!word(&length) || ULONG(m_end - m_pos) < length)
            return false;
        if (pin->data)
            std::memcpy(pin->data, m_pos, length);
        // Length and position advance even when the bytes were not copied; the first pass of
        // load() depends on this.
        pin->length = length;
        m_pos += length;
        return true;
    }

    bool block(SkfPinBlock *block)
    {
        return pin(&block->initial) && pin(&block->current) && word(&block->maxRetry) && word(&block->remainRetry);
    }

private:
    const BYTE *m_pos;
    const BYTE *m_end;
};

} // namespace

ULONG SerializationSKFValueApplication(const SKFValueApplication *record, std::vector<BYTE> *out)
{
    if (!record || !out)
        return SAR_INVALIDPARAMERR;
    appendBlock(out, record->admin);
    appendBlock(out, record->user);
    appendWord(out, record->createFileRights);
    return SAR_OK;
}

ULONG DerializationSKFValueApplication(const BYTE *value, ULONG length, SKFValueApplication *record)
{
    if (!value || length == 0 || !record)
        return SAR_INVALIDPARAMERR;
    Reader reader(value, length);
    // Stops at the first field that does not fit; fields read before it stay written in the
    // record.
    if (!reader.block(&record->admin) || !reader.block(&record->user) || !reader.word(&record->createFileRights)) {
        SKF_LOG(kSevError, "DerializationSKFValueApplication", "%s eixt 0x%x", "DerializationSKFValueApplication",
                SAR_INDATALENERR);
        return SAR_INDATALENERR;
    }
    return SAR_OK;
}

void SkfApplicationValue::pointIntoStorage()
{
    const auto point = [](SkfPin *pin, std::vector<BYTE> &bytes) {
        pin->data = bytes.data();
        pin->length = static_cast<ULONG>(bytes.size());
    };
    point(&fields.admin.initial, adminInitial);
    point(&fields.admin.current, adminCurrent);
    point(&fields.user.initial, userInitial);
    point(&fields.user.current, userCurrent);
}

void SkfApplicationValue::assignPin(std::vector<BYTE> *pin, const BYTE *bytes, size_t length)
{
    // May reallocate the vector, hence the re-pointing afterwards. The source bytes must not lie
    // inside the vector being assigned.
    pin->assign(bytes, bytes + length);
    pointIntoStorage();
}

ULONG SkfApplicationValue::load(const BYTE *value, ULONG length)
{
    // A separate record with null PIN pointers, so a value that fails to parse leaves the present
    // contents untouched.
    SKFValueApplication lengths;
    const ULONG rv = DerializationSKFValueApplication(value, length, &lengths);
    if (rv != SAR_OK)
        return rv;
    adminInitial.assign(lengths.admin.initial.length, 0);
    adminCurrent.assign(lengths.admin.current.length, 0);
    userInitial.assign(lengths.user.initial.length, 0);
    userCurrent.assign(lengths.user.current.length, 0);
    // This copy also brings in the null PIN pointers, so they must be set again before the second
    // pass, which would otherwise skip the PIN bytes.
    fields = lengths;
    pointIntoStorage();
    return DerializationSKFValueApplication(value, length, &fields);
}

} // namespace keywell
