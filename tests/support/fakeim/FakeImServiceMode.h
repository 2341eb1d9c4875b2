#pragma once
// vm_fake_service's multi-account mode: the whole fake IM service (FakeImService) as a
// process, for end-to-end runs with several clients.
//
//   vm_fake_service --accounts N [--dir DIR] [--service-account ID]
//
// Starts the HTTPS fake (test CA in DIR, or a temporary folder) and its own broker, makes
// the numbered accounts 1 to N and prints one JSON line:
//   {"event":"ready","baseUrl","port","mqttPort","ca","serviceAccount","brokerPid",
//    "accounts":[{"id","mobile","password","smsCode","nickName","cid"}]}
// then takes JSON-line commands (an optional "tag" comes back on the answer):
//   {"cmd":"createGroup","owner":ID,"name":TEXT,"members":[ID...]} -> {"event":"groupCreated","group":ID}
//   {"cmd":"filed"} -> {"event":"filed","envelopes":[{"account","device","envelope": Base64}]}
// A bad line gets {"event":"error","message":...}. Ends at the end of standard input; the
// broker dies with it however it ends.

namespace velmora::test {

// True when the arguments ask for the multi-account mode.
bool isMultiAccountMode(int argc, char **argv);
int runMultiAccountMode(int argc, char **argv);

} // namespace velmora::test
