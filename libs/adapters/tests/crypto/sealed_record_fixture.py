#!/usr/bin/env python3
"""Independent second implementation of record sealing, used to make the known-answer fixture
of hpke_crypto_test.cpp. It builds HPKE from the `cryptography` package's X25519, HMAC-SHA256
and AES-GCM and checks itself against RFC 9180 A.1.1 before printing anything.

The entropy draws follow the order of HpkeCrypto::seal: record key, nonce, device seed,
recovery seed.
"""
import hashlib
import hmac

from cryptography.hazmat.primitives.asymmetric.x25519 import X25519PrivateKey, X25519PublicKey
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives import serialization

RAW = serialization.Encoding.Raw


def extract(salt, ikm):
    return hmac.new(salt or bytes(32), ikm, hashlib.sha256).digest()


def expand(prk, info, length):
    out, block, i = b"", b"", 1
    while len(out) < length:
        block = hmac.new(prk, block + info + bytes([i]), hashlib.sha256).digest()
        out += block
        i += 1
    return out[:length]


def labeled_extract(suite, salt, label, ikm):
    return extract(salt, b"HPKE-v1" + suite + label + ikm)


def labeled_expand(suite, prk, label, info, length):
    return expand(prk, length.to_bytes(2, "big") + b"HPKE-v1" + suite + label + info, length)


KEM = b"KEM" + (0x20).to_bytes(2, "big")


def suite_of(aead_id):
    return b"HPKE" + (0x20).to_bytes(2, "big") + (1).to_bytes(2, "big") + aead_id.to_bytes(2, "big")


def public_of(sk):
    return X25519PrivateKey.from_private_bytes(sk).public_key().public_bytes(RAW, serialization.PublicFormat.Raw)


def derive_key_pair(ikm):
    sk = labeled_expand(KEM, labeled_extract(KEM, b"", b"dkp_prk", ikm), b"sk", b"", 32)
    return sk, public_of(sk)


def hpke_seal(aead_id, key_size, pk_r, info, aad, pt, ikm_e):
    sk_e, enc = derive_key_pair(ikm_e)
    dh = X25519PrivateKey.from_private_bytes(sk_e).exchange(X25519PublicKey.from_public_bytes(pk_r))
    shared = labeled_expand(KEM, labeled_extract(KEM, b"", b"eae_prk", dh), b"shared_secret", enc + pk_r, 32)
    suite = suite_of(aead_id)
    context = (b"\x00" + labeled_extract(suite, b"", b"psk_id_hash", b"")
               + labeled_extract(suite, b"", b"info_hash", info))
    secret = labeled_extract(suite, shared, b"secret", b"")
    key = labeled_expand(suite, secret, b"key", context, key_size)
    nonce = labeled_expand(suite, secret, b"base_nonce", context, 12)
    return enc, AESGCM(key).encrypt(nonce, pt, aad)


def chacha20_keystream(seed, n):
    return Cipher(algorithms.ChaCha20(seed, bytes(16)), mode=None).encryptor().update(bytes(n))


# Self-check against RFC 9180, Appendix A.1.1.
h = bytes.fromhex
enc, ct = hpke_seal(1, 16, h("3948cfe0ad1ddb695d780e59077195da6c56506b027329794ab02bca80815c4d"),
                    h("4f6465206f6e2061204772656369616e2055726e"), h("436f756e742d30"),
                    h("4265617574792069732074727574682c20747275746820626561757479"),
                    h("7268600d403fce431561aef583ee1613527cff655c1343f29812e66706df3234"))
assert enc.hex() == "37fda3567bdbd628e88668c3c8d7e97d1d1253b6d4ea6d44c150f741f1bf4431"
assert ct.hex() == ("f938558b5d72f1a23810b4be2ab4f84331acc02fc97babc53a52ae8218a355a9"
                    "6d8770ac83d07bea87e13c512a")

# The fixture.
vault_id, object_id, revision, version = bytes([0x11] * 16), bytes([0x22] * 16), 1, 0
device_sk, device_pk = derive_key_pair(bytes([0xD0] * 32))
recovery_sk, recovery_pk = derive_key_pair(bytes([0xEC] * 32))
record_key, nonce = bytes(range(32)), bytes(range(0xA0, 0xAC))
seeds = [bytes([0x5E] * 32), bytes([0x5F] * 32)]
plaintext = b"clipboard record fixture"

record_aad = b"TarnwickObject\x00" + version.to_bytes(2, "big") + vault_id + object_id + revision.to_bytes(8, "big")
ciphertext = AESGCM(record_key).encrypt(nonce, plaintext, record_aad)
binding = hashlib.sha256(nonce + ciphertext).digest()
print("device_sk", device_sk.hex())
print("device_pk", device_pk.hex())
print("recovery_sk", recovery_sk.hex())
print("recovery_pk", recovery_pk.hex())
print("ciphertext", ciphertext.hex())
for role, pk, seed in ((1, device_pk, seeds[0]), (2, recovery_pk, seeds[1])):
    rid = hashlib.sha256(b"Tarnwick recipient / prototype 0" + pk).digest()
    aad = record_aad + binding + bytes([role]) + rid
    assert len(aad) == 122
    enc, sealed_key = hpke_seal(2, 32, pk, b"Tarnwick record key / prototype 0", aad, record_key,
                                chacha20_keystream(seed, 32))
    print("role", role, "recipient_id", rid.hex())
    print("role", role, "encapsulated_key", enc.hex())
    print("role", role, "sealed_key", sealed_key.hex())
