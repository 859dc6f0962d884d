#!/usr/bin/env python3
"""Prints the interoperability vectors used by wrap_test.cpp and
call_keys_test.cpp, computed with the Python `cryptography` package (an
implementation independent of libsodium). Run it again after changing a label
or salt in proto/crypto/constants.h and paste the results into the tests."""
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric.x25519 import X25519PrivateKey, X25519PublicKey
from cryptography.hazmat.primitives.ciphers.aead import ChaCha20Poly1305
from cryptography.hazmat.primitives.kdf.hkdf import HKDF

MEDIA_SALT = b"cobra-flint-z4"
WRAP_SALT = b"umbra-fold-mesa-k9"
WRAP_LABEL = b"tovra-wrap-v1"

call_key = bytes(range(32))
media_key = HKDF(hashes.SHA256(), 32, MEDIA_SALT, bytes([1])).derive(call_key)
print("media key, kind 1:", media_key.hex())
header = bytes.fromhex("b1010101000500000001")
nonce = bytes(8) + (1).to_bytes(4, "big")
print("sealed 'frame', sequence 1:", ChaCha20Poly1305(media_key).encrypt(nonce, b"frame", header).hex())

# RFC 7748 section 6.1 keys.
alice = X25519PrivateKey.from_private_bytes(
    bytes.fromhex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a"))
bob_public = X25519PublicKey.from_public_bytes(
    bytes.fromhex("de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f"))
shared = alice.exchange(bob_public)
context = WRAP_LABEL + b"\0alice\0bob\0" + (7).to_bytes(8, "big") + (3).to_bytes(2, "big")
wrap_key = HKDF(hashes.SHA256(), 32, WRAP_SALT, context).derive(shared)
print("wrap key alice->bob, channel 7, epoch 3:", wrap_key.hex())
wrap_nonce = bytes(range(100, 112))
print("wrapped key 20..3f:", ChaCha20Poly1305(wrap_key).encrypt(wrap_nonce, bytes(range(32, 64)), context).hex())
