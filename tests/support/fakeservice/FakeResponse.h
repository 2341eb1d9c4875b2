#pragma once
// What the fake service answers to one request, faults included: an error status with a
// coded body, an empty, garbled, cut or lying body, a late answer, a body trickled out in pieces,
// a body without end, or an answer that never comes (until the service releases it or stops).

#include <string>
#include <utility>
#include <vector>

namespace velmora::test {

struct FakeResponse {
    int status = 200;
    std::string body;
    std::string contentType = "application/octet-stream";
    std::vector<std::pair<std::string, std::string>> headers;

    int delayMs = 0;          // wait this long before answering
    bool hang = false;        // send nothing until released
    long stallAfterBytes = -1; // send the headers and this many body bytes, then wait until released
    size_t chunkSize = 0;     // send the body in pieces of this size...
    int chunkDelayMs = 0;     // ...this far apart
    bool omitLength = false;  // chunked transfer without Content-Length
    bool endless = false;     // with omitLength: the body over and over until the client goes

    static FakeResponse ok(std::string body = {}, std::string contentType = "application/octet-stream");
    static FakeResponse json(int status, std::string jsonText);
    // The service's error shape: {"code": code, "message": message}.
    static FakeResponse codedError(int status, int code, const std::string &message);
    static FakeResponse empty(int status);
    // Bytes that are neither JSON nor UTF-8 text.
    static FakeResponse garbled(int status = 200);
    // The first half of body: an answer cut short.
    static FakeResponse cutInHalf(const std::string &body);
    // A protobuf message whose field 1 (length-delimited) claims 4 GiB and brings 3 bytes.
    static FakeResponse oversizedField();
    static FakeResponse redirect(const std::string &location, int status = 302);
    static FakeResponse never();
    // Chunked without a length, the body repeated without end: the answer stops only when
    // the client closes the connection (or the service stops).
    static FakeResponse withoutEnd(std::string body);
};

} // namespace velmora::test
