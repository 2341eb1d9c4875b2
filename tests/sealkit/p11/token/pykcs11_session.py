"""A whole PKCS#11 session through PyKCS11 against libsealkit.so on a produced token: open,
log in, be refused an EC key pair from the SM2 generator, make an SM2 key pair, digest, sign, verify (a changed digest is refused), find, read
and destroy objects, log out and close. Prints "session complete" at the end; any failure raises.

    python3 pykcs11_session.py <libsealkit.so> <user PIN>
"""
import sys

import PyKCS11
from PyKCS11.LowLevel import CKA_CLASS, CKA_KEY_TYPE, CKA_TOKEN, CKA_SIGN, CKA_VERIFY, \
    CKA_VALUE, CKA_ID, CKO_PUBLIC_KEY, CKO_PRIVATE_KEY, CKF_RW_SESSION, CKF_SERIAL_SESSION, \
    CKK_EC, CKR_TEMPLATE_INCONSISTENT

CKK_SM2 = 0x80000001
CKM_SM2_KEY_PAIR_GEN = 0x80000001
CKM_SM2 = 0x80000002
CKM_SM3 = 0x8000001F


def main(library, pin):
    lib = PyKCS11.PyKCS11Lib()
    lib.load(library)
    slots = lib.getSlotList(tokenPresent=True)
    assert slots, "no slot"
    session = lib.openSession(slots[0], CKF_SERIAL_SESSION | CKF_RW_SESSION)
    session.login(pin)

    # The SM2 generator makes no EC pair, and nothing at all when asked for one.
    before = len(session.findObjects([]))
    ec_public = [(CKA_CLASS, CKO_PUBLIC_KEY), (CKA_KEY_TYPE, CKK_EC), (CKA_VERIFY, True)]
    ec_private = [(CKA_CLASS, CKO_PRIVATE_KEY), (CKA_KEY_TYPE, CKK_EC), (CKA_SIGN, True)]
    try:
        session.generateKeyPair(ec_public, ec_private,
                                mecha=PyKCS11.Mechanism(CKM_SM2_KEY_PAIR_GEN, None))
        raise AssertionError("an EC pair was made")
    except PyKCS11.PyKCS11Error as e:
        assert e.value == CKR_TEMPLATE_INCONSISTENT, e
    assert len(session.findObjects([])) == before, "a refused pair left objects"

    public_template = [(CKA_CLASS, CKO_PUBLIC_KEY), (CKA_KEY_TYPE, CKK_SM2),
                       (CKA_TOKEN, False), (CKA_VERIFY, True)]
    private_template = [(CKA_CLASS, CKO_PRIVATE_KEY), (CKA_KEY_TYPE, CKK_SM2),
                        (CKA_TOKEN, False), (CKA_SIGN, True)]
    public, private = session.generateKeyPair(
        public_template, private_template, mecha=PyKCS11.Mechanism(CKM_SM2_KEY_PAIR_GEN, None))

    digest = bytes(session.digest(b"signed through PyKCS11", PyKCS11.Mechanism(CKM_SM3, None)))
    assert len(digest) == 32, len(digest)
    signature = bytes(session.sign(private, digest, PyKCS11.Mechanism(CKM_SM2, None)))
    assert len(signature) == 64, len(signature)
    assert session.verify(public, digest, signature, PyKCS11.Mechanism(CKM_SM2, None))
    # PyKCS11 answers False only for CKR_SIGNATURE_INVALID; any other refusal raises.
    tampered = bytes([digest[0] ^ 1]) + digest[1:]
    assert not session.verify(public, tampered, signature, PyKCS11.Mechanism(CKM_SM2, None))

    found = session.findObjects([(CKA_CLASS, CKO_PUBLIC_KEY)])
    assert public.value() in [o.value() for o in found], "the public key is not found"
    value, key_id = session.getAttributeValue(public, [CKA_VALUE, CKA_ID], allAsBinary=True)
    assert len(value) == 64, len(value)
    assert len(key_id) > 0

    session.destroyObject(public)
    session.destroyObject(private)
    left = session.findObjects([(CKA_CLASS, CKO_PUBLIC_KEY)])
    assert public.value() not in [o.value() for o in left], "destroyed key still found"
    session.logout()
    session.closeSession()
    print("session complete")


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
