/*
 * Runs SM2 key generation, signing, verification, encryption, decryption and point arithmetic
 * through OpenSSL and translates between its DER and the fixed-width forms the tests use. Raw keys
 * enter through makeKey, which builds an EVP_PKEY for each operation; encoded results leave
 * through the small DER reader and writer or through bnBytes, which keeps each number at 32 bytes.
 * sm2ZAndMessage rebuilds the signature's digest input from the curve parameters and opensslSm3.
 * Nothing is kept between calls.
 */
#include "OpenSslSm2.h"

#include "OpenSslReference.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>

#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>

namespace sealkit_test {

const char kSm2DefaultId[] = "1234567812345678";

namespace {

// Carries the free function in the type, so an Owned pointer stores no function pointer and frees
// its object on each way out, a throw from check included.
template <typename T, void (*Free)(T *)>
struct Deleter {
    void operator()(T *p) const { Free(p); }
};
template <typename T, void (*Free)(T *)>
using Owned = std::unique_ptr<T, Deleter<T, Free>>;

using PkeyPtr = Owned<EVP_PKEY, EVP_PKEY_free>;
using PkeyCtxPtr = Owned<EVP_PKEY_CTX, EVP_PKEY_CTX_free>;
using MdCtxPtr = Owned<EVP_MD_CTX, EVP_MD_CTX_free>;
using BnPtr = Owned<BIGNUM, BN_free>;

void check(bool ok, const char *what)
{
    if (!ok)
        throw std::runtime_error(std::string("OpenSSL failed: ") + what);
}

Bytes bnBytes(const BIGNUM *bn)
{
    // BN_bn2binpad pads on the left: the value 5 becomes 31 zero bytes and 05. A number wider than
    // 32 bytes makes it return -1, and check throws.
    Bytes out(32);
    check(BN_bn2binpad(bn, out.data(), 32) == 32, "BN_bn2binpad");
    return out;
}

// Builds an SM2 EVP_PKEY from raw bytes: a key pair when privateKey is given, a public key alone
// when it is null. publicKey is the 64 bytes x || y; the 0x04 put in front makes the 65-byte
// uncompressed point OpenSSL expects.
PkeyPtr makeKey(const Bytes *privateKey, const Bytes &publicKey)
{
    Owned<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free> bld(OSSL_PARAM_BLD_new());
    Bytes point{0x04};
    point.insert(point.end(), publicKey.begin(), publicKey.end());
    BnPtr d(privateKey ? BN_bin2bn(privateKey->data(), int(privateKey->size()), nullptr) : nullptr);
    check(bld && OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, "SM2", 0) &&
              OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(),
                                               point.size()) &&
              (!privateKey || OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_PRIV_KEY, d.get())),
          "OSSL_PARAM_BLD");
    // The builder keeps pointers to point and d and copies their contents only here, so both must
    // live until this call.
    Owned<OSSL_PARAM, OSSL_PARAM_free> params(OSSL_PARAM_BLD_to_param(bld.get()));
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "SM2", nullptr));
    EVP_PKEY *key = nullptr;
    check(params && ctx && EVP_PKEY_fromdata_init(ctx.get()) == 1 &&
              EVP_PKEY_fromdata(ctx.get(), &key,
                                privateKey ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY,
                                params.get()) == 1,
          "EVP_PKEY_fromdata");
    return PkeyPtr(key);
}

// An empty ID leaves OpenSSL's own default in place.
void setId(EVP_PKEY_CTX *pctx, const std::string &id)
{
    // The ID is hashed ahead of the message, so callers set it after the init that creates pctx
    // and before passing data.
    if (!id.empty())
        check(EVP_PKEY_CTX_set1_id(pctx, id.data(), int(id.size())) > 0, "EVP_PKEY_CTX_set1_id");
}

// ---- minimal DER ----

void putLength(Bytes &out, size_t len)
{
    // Lengths below 128 take one byte: 100 is 64 in hex. Longer ones take a count byte and
    // big-endian digits: 200 is 81 C8 and 300 is 82 01 2C.
    if (len < 0x80) {
        out.push_back(uint8_t(len));
        return;
    }
    Bytes digits;
    for (; len; len >>= 8)
        digits.insert(digits.begin(), uint8_t(len));
    out.push_back(uint8_t(0x80 | digits.size()));
    out.insert(out.end(), digits.begin(), digits.end());
}

void putTlv(Bytes &out, uint8_t tag, const Bytes &value)
{
    out.push_back(tag);
    putLength(out, value.size());
    out.insert(out.end(), value.begin(), value.end());
}

// A non-negative INTEGER from 32 big-endian bytes: minimal, with a 0x00 before a high bit.
Bytes derInteger(const uint8_t *value)
{
    size_t start = 0;
    // Stopping at index 31 keeps one byte for zero, which encodes as 02 01 00. A first byte of
    // 0x80 or above gains a 00, so a full-width value can take 33 bytes.
    while (start < 31 && value[start] == 0)
        ++start;
    Bytes v;
    if (value[start] & 0x80)
        v.push_back(0);
    v.insert(v.end(), value + start, value + 32);
    Bytes out;
    putTlv(out, 0x02, v);
    return out;
}

// Walks a DER buffer front to back. It borrows the buffer by reference, so callers keep it in a
// named local while reading; need checks the bytes before pos_ moves over them, so pos_ never
// passes the end.
class DerReader {
public:
    explicit DerReader(const Bytes &data) : data_(data) {}

    Bytes take(uint8_t tag)
    {
        need(2);
        if (data_[pos_++] != tag)
            throw std::runtime_error("DER: unexpected tag");
        size_t len = data_[pos_++];
        if (len & 0x80) {
            // The low seven bits count the length bytes that follow: 82 01 2C gives count 2 and
            // len 300.
            const size_t count = len & 0x7f;
            need(count);
            len = 0;
            for (size_t i = 0; i < count; ++i)
                len = (len << 8) | data_[pos_++];
        }
        need(len);
        Bytes value(data_.begin() + long(pos_), data_.begin() + long(pos_ + len));
        pos_ += len;
        return value;
    }

    // An INTEGER as 32 big-endian bytes.
    Bytes integer32()
    {
        Bytes v = take(0x02);
        // A 33-byte INTEGER loses its sign byte here, and a shorter one is padded on the left
        // below, so the result has a fixed width.
        while (v.size() > 32 && v.front() == 0)
            v.erase(v.begin());
        if (v.size() > 32)
            throw std::runtime_error("DER: integer too long");
        v.insert(v.begin(), 32 - v.size(), 0);
        return v;
    }

    bool done() const { return pos_ == data_.size(); }

private:
    void need(size_t n) const
    {
        // Comparing with the bytes left avoids pos_ + n, which could wrap for a huge decoded
        // length.
        if (data_.size() - pos_ < n)
            throw std::runtime_error("DER: truncated");
    }
    const Bytes &data_;
    size_t pos_ = 0;
};

} // namespace

Bytes sm2SignatureToDer(const Bytes &rs)
{
    Bytes body = derInteger(rs.data());
    const Bytes s = derInteger(rs.data() + 32);
    body.insert(body.end(), s.begin(), s.end());
    Bytes out;
    putTlv(out, 0x30, body);
    return out;
}

Bytes sm2SignatureFromDer(const Bytes &der)
{
    DerReader outer(der);
    const Bytes body = outer.take(0x30);
    DerReader inner(body);
    Bytes rs = inner.integer32();
    const Bytes s = inner.integer32();
    rs.insert(rs.end(), s.begin(), s.end());
    return rs;
}

Bytes sm2CiphertextToDer(const Bytes &c1c3c2)
{
    // 96 bytes are the 64 of C1 and the 32 of C3; at exactly 96, C2 is empty and is written as 04
    // 00.
    if (c1c3c2.size() < 96)
        throw std::runtime_error("ciphertext shorter than 96 bytes");
    Bytes body = derInteger(c1c3c2.data());
    const Bytes y = derInteger(c1c3c2.data() + 32);
    body.insert(body.end(), y.begin(), y.end());
    putTlv(body, 0x04, Bytes(c1c3c2.begin() + 64, c1c3c2.begin() + 96));
    putTlv(body, 0x04, Bytes(c1c3c2.begin() + 96, c1c3c2.end()));
    Bytes out;
    putTlv(out, 0x30, body);
    return out;
}

Bytes sm2CiphertextFromDer(const Bytes &der)
{
    DerReader outer(der);
    const Bytes body = outer.take(0x30);
    DerReader inner(body);
    Bytes out = inner.integer32();
    const Bytes y = inner.integer32();
    const Bytes c3 = inner.take(0x04);
    const Bytes c2 = inner.take(0x04);
    out.insert(out.end(), y.begin(), y.end());
    out.insert(out.end(), c3.begin(), c3.end());
    out.insert(out.end(), c2.begin(), c2.end());
    return out;
}

Sm2Keys opensslSm2Generate()
{
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "SM2", nullptr));
    EVP_PKEY *raw = nullptr;
    check(ctx && EVP_PKEY_keygen_init(ctx.get()) == 1 && EVP_PKEY_generate(ctx.get(), &raw) == 1,
          "EVP_PKEY_generate");
    PkeyPtr key(raw);
    // Null tells OpenSSL to allocate the number, which dOwned then frees.
    BIGNUM *d = nullptr;
    check(EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_PRIV_KEY, &d) == 1, "private key");
    BnPtr dOwned(d);
    uint8_t point[65];
    size_t len = 0;
    check(EVP_PKEY_get_octet_string_param(key.get(), OSSL_PKEY_PARAM_PUB_KEY, point, sizeof(point),
                                          &len) == 1 &&
              len == 65 && point[0] == 0x04,
          "public key");
    return {bnBytes(d), Bytes(point + 1, point + 65)};
}

Bytes opensslSm2Sign(const Sm2Keys &keys, const Bytes &message, const std::string &id)
{
    PkeyPtr key = makeKey(&keys.privateKey, keys.publicKey);
    MdCtxPtr md(EVP_MD_CTX_new());
    EVP_PKEY_CTX *pctx = nullptr;
    check(md && EVP_DigestSignInit_ex(md.get(), &pctx, "SM3", nullptr, nullptr, key.get(),
                                      nullptr) == 1,
          "EVP_DigestSignInit_ex");
    setId(pctx, id);
    size_t len = 0;
    // The null buffer asks for the largest size. A DER signature varies in length, so the second
    // call updates len and the buffer is cut to it.
    check(EVP_DigestSign(md.get(), nullptr, &len, message.data(), message.size()) == 1, "sign size");
    Bytes der(len);
    check(EVP_DigestSign(md.get(), der.data(), &len, message.data(), message.size()) == 1,
          "EVP_DigestSign");
    der.resize(len);
    return sm2SignatureFromDer(der);
}

bool opensslSm2Verify(const Bytes &publicKey, const Bytes &message, const Bytes &signature,
                      const std::string &id)
{
    PkeyPtr key = makeKey(nullptr, publicKey);
    MdCtxPtr md(EVP_MD_CTX_new());
    EVP_PKEY_CTX *pctx = nullptr;
    check(md && EVP_DigestVerifyInit_ex(md.get(), &pctx, "SM3", nullptr, nullptr, key.get(),
                                        nullptr) == 1,
          "EVP_DigestVerifyInit_ex");
    setId(pctx, id);
    const Bytes der = sm2SignatureToDer(signature);
    // Any result other than 1, negative codes included, counts as not verified.
    return EVP_DigestVerify(md.get(), der.data(), der.size(), message.data(), message.size()) == 1;
}

Bytes opensslSm2Encrypt(const Bytes &publicKey, const Bytes &plaintext)
{
    PkeyPtr key = makeKey(nullptr, publicKey);
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
    size_t len = 0;
    check(ctx && EVP_PKEY_encrypt_init(ctx.get()) == 1 &&
              EVP_PKEY_encrypt(ctx.get(), nullptr, &len, plaintext.data(), plaintext.size()) == 1,
          "EVP_PKEY_encrypt size");
    Bytes der(len);
    check(EVP_PKEY_encrypt(ctx.get(), der.data(), &len, plaintext.data(), plaintext.size()) == 1,
          "EVP_PKEY_encrypt");
    der.resize(len);
    return sm2CiphertextFromDer(der);
}

Bytes opensslSm2Decrypt(const Sm2Keys &keys, const Bytes &ciphertext)
{
    PkeyPtr key = makeKey(&keys.privateKey, keys.publicKey);
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
    const Bytes der = sm2CiphertextToDer(ciphertext);
    size_t len = 0;
    check(ctx && EVP_PKEY_decrypt_init(ctx.get()) == 1 &&
              EVP_PKEY_decrypt(ctx.get(), nullptr, &len, der.data(), der.size()) == 1,
          "EVP_PKEY_decrypt size");
    Bytes out(len);
    // A refusal at this step is a result and gives an empty vector; a ciphertext under 96 bytes or
    // a failed size query has thrown already.
    if (EVP_PKEY_decrypt(ctx.get(), out.data(), &len, der.data(), der.size()) != 1)
        return {};
    out.resize(len);
    return out;
}

Bytes opensslSm2CurveParams() { return opensslCurveParams(NID_sm2); }

Bytes opensslSm2Multiply(const Bytes &point, const Bytes &scalar)
{
    return opensslMultiply(NID_sm2, point, scalar);
}

// Returns 192 bytes with p at offset 0, a at 32, b at 64, Gx at 96, Gy at 128 and n at 160.
// sm2ZAndMessage slices by these offsets, so the order must hold.
Bytes opensslCurveParams(int nid)
{
    Owned<EC_GROUP, EC_GROUP_free> group(EC_GROUP_new_by_curve_name(nid));
    BnPtr p(BN_new()), a(BN_new()), b(BN_new()), x(BN_new()), y(BN_new());
    check(group && p && a && b && x && y &&
              EC_GROUP_get_curve(group.get(), p.get(), a.get(), b.get(), nullptr) == 1 &&
              EC_POINT_get_affine_coordinates(group.get(), EC_GROUP_get0_generator(group.get()),
                                              x.get(), y.get(), nullptr) == 1,
          "curve parameters");
    Bytes out;
    for (const BIGNUM *bn : std::initializer_list<const BIGNUM *>{p.get(), a.get(), b.get(), x.get(), y.get(),
                             EC_GROUP_get0_order(group.get())}) {
        const Bytes v = bnBytes(bn);
        out.insert(out.end(), v.begin(), v.end());
    }
    return out;
}

Bytes opensslMultiply(int nid, const Bytes &point, const Bytes &scalar)
{
    Owned<EC_GROUP, EC_GROUP_free> group(EC_GROUP_new_by_curve_name(nid));
    check(bool(group), "EC group");
    Owned<EC_POINT, EC_POINT_free> in(EC_POINT_new(group.get())), out(EC_POINT_new(group.get()));
    BnPtr k(BN_bin2bn(scalar.data(), int(scalar.size()), nullptr)), x(BN_new()), y(BN_new());
    check(in && out && k && x && y, "allocation");
    if (!point.empty()) {
        Bytes encoded{0x04};
        encoded.insert(encoded.end(), point.begin(), point.end());
        check(EC_POINT_oct2point(group.get(), in.get(), encoded.data(), encoded.size(), nullptr) == 1,
              "EC_POINT_oct2point");
    }
    // EC_POINT_mul adds the generator times its third argument to the fourth times the fifth, so
    // one of the two terms is left null. A result at infinity, as from a zero scalar, has no
    // affine coordinates and throws.
    check(EC_POINT_mul(group.get(), out.get(), point.empty() ? k.get() : nullptr,
                       point.empty() ? nullptr : in.get(), point.empty() ? nullptr : k.get(),
                       nullptr) == 1 &&
              EC_POINT_get_affine_coordinates(group.get(), out.get(), x.get(), y.get(), nullptr) == 1,
          "EC_POINT_mul");
    Bytes xy = bnBytes(x.get());
    const Bytes yb = bnBytes(y.get());
    xy.insert(xy.end(), yb.begin(), yb.end());
    return xy;
}

Bytes sm2ZAndMessage(const Bytes &publicKey, const Bytes &message)
{
    const std::string id = kSm2DefaultId;
    return sm2ZAndMessage(publicKey, message, Bytes(id.begin(), id.end()));
}

Bytes sm2ZAndMessage(const Bytes &publicKey, const Bytes &message, const Bytes &id)
{
    // ENTL counts bits: the default 16-byte ID gives 128, written 00 80.
    const size_t bits = id.size() * 8;
    Bytes z = {uint8_t(bits >> 8), uint8_t(bits)};   // ENTL, 16 bits big-endian
    z.insert(z.end(), id.begin(), id.end());
    const Bytes curve = opensslSm2CurveParams();
    // Skips p in front and n at the back. With the default ID, z is 2 + 16 + 128 + 64 = 210 bytes
    // once the public key is added.
    z.insert(z.end(), curve.begin() + 32, curve.begin() + 160);   // a, b, Gx, Gy
    z.insert(z.end(), publicKey.begin(), publicKey.end());
    Bytes zm = opensslSm3(z);
    zm.insert(zm.end(), message.begin(), message.end());
    return zm;
}

} // namespace sealkit_test
