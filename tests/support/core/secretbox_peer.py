#!/usr/bin/python3
"""An independent reader and writer of depot objects, on PyNaCl's secretbox.

  secretbox_peer.py seal PLAIN OBJECT KEY_HEX NONCE_HEX
  secretbox_peer.py open OBJECT PLAIN KEY_HEX

The object is the little-endian 64-bit plaintext size, the 24-byte base
nonce, then 1 MiB chunks each sealed as tag + ciphertext under the base nonce
plus the chunk's index (a big-endian 192-bit number, wrapping at 2^192).
"""
import struct
import sys

from nacl.bindings import crypto_secretbox, crypto_secretbox_open

CHUNK = 1 << 20
TAG = 16


def nonce_of(base, index):
    value = (int.from_bytes(base, "big") + index) % (1 << 192)
    return value.to_bytes(24, "big")


def seal(plain_path, object_path, key, base):
    with open(plain_path, "rb") as src, open(object_path, "wb") as dst:
        src.seek(0, 2)
        dst.write(struct.pack("<Q", src.tell()) + base)
        src.seek(0)
        index = 0
        while True:
            chunk = src.read(CHUNK)
            if not chunk:
                break
            # PyNaCl returns the box without its leading zero bytes: tag + ciphertext.
            dst.write(crypto_secretbox(chunk, nonce_of(base, index), key))
            index += 1


def open_object(object_path, plain_path, key):
    with open(object_path, "rb") as src, open(plain_path, "wb") as dst:
        (size,) = struct.unpack("<Q", src.read(8))
        base = src.read(24)
        written = 0
        index = 0
        while written < size:
            sealed = src.read(CHUNK + TAG)
            plain = crypto_secretbox_open(sealed, nonce_of(base, index), key)
            dst.write(plain)
            written += len(plain)
            index += 1


def main():
    if sys.argv[1] == "seal":
        seal(sys.argv[2], sys.argv[3], bytes.fromhex(sys.argv[4]), bytes.fromhex(sys.argv[5]))
    else:
        open_object(sys.argv[2], sys.argv[3], bytes.fromhex(sys.argv[4]))


main()
