#pragma once
// vm_fake_service's multi-account mode: the whole fake IM service (FakeImService) as a
// process, for end-to-end runs with several clients and for the local demo service.
//
//   vm_fake_service --accounts N [--dir DIR] [--service-account ID]
//                   [--cipher-settings FILE] [--address-book STAFF] [--group NAME]
//                   [--server-info DIR]...
//
// Starts the HTTPS fake (test CA in DIR, or a temporary folder) and its own broker, makes
// the numbered accounts 1 to N, and then:
//   --cipher-settings  deciphers account ids with the "account_id_key" of that
//                      cipherinfo.ini (the clients' installation file) instead of the
//                      test key;
//   --address-book     serves every account one generated enterprise address book of
//                      STAFF members (the accounts among them, active), visible to all;
//   --group            makes a group NAME of all accounts, owned by account 1;
//   --server-info      writes serverinfo.ini naming this service and a copy of its CA
//                      ("service-ca.pem") into DIR, both owner-only (0600); repeatable.
// It prints one JSON line:
//   {"event":"ready","pid","baseUrl","port","mqttPort","ca","serviceAccount","brokerPid",
//    "accounts":[{"id","mobile","password","smsCode","nickName","cid"}],
//    "enterprise": ID (with --address-book), "group": ID (with --group)}
// then takes JSON-line commands (an optional "tag" comes back on the answer):
//   {"cmd":"createGroup","owner":ID,"name":TEXT,"members":[ID...]} -> {"event":"groupCreated","group":ID}
//   {"cmd":"filed"} -> {"event":"filed","envelopes":[{"account","device","envelope": Base64}]}
// A bad line gets {"event":"error","message":...}. Ends at the end of standard input or on
// SIGINT, SIGTERM or SIGHUP, stopping the broker; the broker dies with it however it ends.

#include "AddressBookGenerator.h"

#include <cstdint>
#include <vector>

namespace velmora::test {

// The book --address-book serves: one enterprise of at least staff members, the accounts
// first among them and active (they sign in), everyone visible to all; the rest drawn from
// seed.
GeneratedBook accountsAddressBook(const std::vector<int64_t> &accounts, int staff, uint64_t seed);

// True when the arguments ask for the multi-account mode.
bool isMultiAccountMode(int argc, char **argv);
int runMultiAccountMode(int argc, char **argv);

} // namespace velmora::test
