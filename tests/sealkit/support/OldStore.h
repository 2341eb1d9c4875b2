// A hand-made card store of the older layout (83-byte headers with version "20", the old file
// names, a status file without header), for the conversion and for the card listing that runs it.
#pragma once

#include "Hex.h"

#include <cstdint>
#include <string>

namespace sealkit_test {

// A layout-2.0 file: 83-byte header (the data hash is SM3 of the body), then the body.
Bytes oldFile(const char *magic, uint32_t suite, uint8_t count, const Bytes &body);
// Writes an old store into `store` (key, randL, the PIN objects' list and SO value, one object
// value, a signature table) and its status 0x200 into the card folder `card`.
void writeOldStore(const std::string &store, const std::string &card);
// Adds the old forms of the remaining fixed files of a card (serial number, device type, login
// flags, masked randR, its digest, try counters, salts), so the converted store can be loaded.
void addOldDeviceFiles(const std::string &store);

} // namespace sealkit_test
