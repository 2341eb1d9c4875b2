#pragma once
// vm_fake_service's multi-account mode: the whole fake IM service (FakeImService) as a
// process, for end-to-end runs with several clients and for the local demo service.
//
//   vm_fake_service --accounts N [--dir DIR] [--service-account ID]
//                   [--cipher-settings FILE] [--address-book STAFF] [--address-book-seed N]
//                   [--group NAME] [--web-app NAME] [--server-info DIR]... [--https-port PORT]
//                   [--mqtt-port PORT] [--state FILE]
//
// Starts the HTTPS fake (test CA in DIR, kept from an earlier run when it is still good,
// or in a temporary folder) and its own broker, on the given ports when they are free
// (else on free ones), makes the numbered accounts 1 to N, and then:
//   --cipher-settings  deciphers account ids with the "account_id_key" of that
//                      cipherinfo.ini (the clients' installation file) instead of the
//                      test key;
//   --address-book     serves every account one generated enterprise address book of
//                      STAFF members (the accounts among them, the only active members;
//                      everyone else is listed as not activated), visible to all,
//                      drawn from --address-book-seed (the same book for the same seed)
//                      or a random seed; each account takes the name of its staff
//                      record, which shows the account's mobile number;
//   --state            keeps the service's signing key, sessions, keys and groups in FILE
//                      (FakeImStateFile), and the uploaded files in the folder
//                      "attachments" beside it, and takes them up again at the next
//                      start, so that clients of the earlier run go on as after an outage;
//   --group            makes a group NAME of all accounts, owned by account 1; the group
//                      of an earlier run kept in the --state file is taken up instead, by
//                      its id (renamed or not), while it exists;
//   --web-app          gives the --address-book enterprise one web app NAME (DemoWebApp),
//                      its page served over plain HTTP on loopback;
//   --server-info      writes serverinfo.ini naming this service and a copy of its CA
//                      ("service-ca.pem") into DIR, both owner-only (0600); repeatable.
// It prints one JSON line:
//   {"event":"ready","pid","baseUrl","port","mqttPort","ca","serviceAccount","brokerPid",
//    "accounts":[{"id","mobile","password","smsCode","nickName","cid"}],
//    "enterprise": ID (with --address-book), "group": ID (with --group),
//    "webApp": its page's address (with --web-app)}
// then takes JSON-line commands (an optional "tag" comes back on the answer):
//   {"cmd":"createGroup","owner":ID,"name":TEXT,"members":[ID...]} -> {"event":"groupCreated","group":ID}
//   {"cmd":"filed"} -> {"event":"filed","envelopes":[{"account","device","envelope": Base64}]}
// A bad line gets {"event":"error","message":...}. Ends at the end of standard input or on
// SIGINT, SIGTERM or SIGHUP, stopping the broker; the broker dies with it however it ends.

#include "AddressBookGenerator.h"
#include "FakeAccount.h"

#include <cstdint>
#include <string>
#include <vector>

class QColor;

namespace velmora::test {

class FakeImService;

// The book --address-book serves: one enterprise of at least staff members, the accounts
// first among them and the only ones active (the others have no account the service
// serves), everyone visible to all; the rest drawn from seed.
GeneratedBook accountsAddressBook(const std::vector<int64_t> &accounts, int staff, uint64_t seed);
// --address-book's naming: each account takes the name of its staff record, and the record
// shows the number the account signs in with.
void nameAccountsAfterBook(std::vector<FakeAccount> *accounts, GeneratedBook *book);
// Serves the book to the service's accounts as a server would: the enterprise logo at a full
// location, and an account record for every staff member who is no signing-in account.
void serveBook(FakeImService &service, GeneratedBook book);

// A 96 x 96 PNG of one colour: a logo or an app icon.
std::string logoPng(const QColor &colour);

// --group's group: the one an earlier run was started with, while it exists, else a new
// group NAME of all accounts owned by the first; recorded as the service's start group.
// 0 when none could be made.
int64_t startGroup(FakeImService &service, const std::string &name);

// True when the arguments ask for the multi-account mode.
bool isMultiAccountMode(int argc, char **argv);
int runMultiAccountMode(int argc, char **argv);

} // namespace velmora::test
