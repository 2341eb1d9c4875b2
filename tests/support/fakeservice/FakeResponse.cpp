/*
 * Builds ready-made answers, good and faulty, as plain values. Each factory starts from the
 * default response and changes only the fields its case needs; codedError goes through json, and
 * the cut, oversized and endless bodies go through ok, so those three keep status 200. Nothing is
 * sent or delayed here: hang, omitLength and endless are just flags for whoever sends the
 * response.
 */
#include "FakeResponse.h"

namespace velmora::test {

namespace {

std::string jsonEscaped(const std::string &text)
{
    std::string out;
    for (char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out;
}

} // namespace

FakeResponse FakeResponse::ok(std::string body, std::string contentType)
{
    FakeResponse r;
    r.body = std::move(body);
    r.contentType = std::move(contentType);
    return r;
}

FakeResponse FakeResponse::json(int status, std::string jsonText)
{
    FakeResponse r;
    r.status = status;
    r.body = std::move(jsonText);
    r.contentType = "application/json";
    return r;
}

FakeResponse FakeResponse::codedError(int status, int code, const std::string &message)
{
    return json(status, "{\"code\":" + std::to_string(code) + ",\"message\":\"" + jsonEscaped(message) + "\"}");
}

FakeResponse FakeResponse::empty(int status)
{
    FakeResponse r;
    r.status = status;
    return r;
}

FakeResponse FakeResponse::garbled(int status)
{
    FakeResponse r;
    r.status = status;
    // The explicit length of 14 keeps the bytes after the embedded zero, where a plain C string
    // would end.
    r.body = std::string("\xff\xfe{\"\x00\x81garbled\xc3", 14);
    return r;
}

FakeResponse FakeResponse::cutInHalf(const std::string &body)
{
    // The half is rounded down: 5 bytes leave 2, and a single byte leaves an empty body.
    return ok(body.substr(0, body.size() / 2));
}

// The literal is split before abc because those letters would otherwise be read as further hex
// digits of the last escape.
FakeResponse FakeResponse::oversizedField()
{
    // Tag 0x0a (field 1, length-delimited), then the length 0xffffffff as a varint.
    return ok(std::string("\x0a\xff\xff\xff\xff\x0f" "abc", 9));
}

FakeResponse FakeResponse::redirect(const std::string &location, int status)
{
    FakeResponse r;
    r.status = status;
    r.headers.emplace_back("Location", location);
    return r;
}

FakeResponse FakeResponse::withoutEnd(std::string body)
{
    FakeResponse r = ok(std::move(body));
    r.omitLength = true;
    r.endless = true;
    return r;
}

FakeResponse FakeResponse::never()
{
    FakeResponse r;
    r.hang = true;
    return r;
}

} // namespace velmora::test
