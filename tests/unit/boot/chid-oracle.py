#!/usr/bin/env python3
"""Independent computation of hardware ids (CHIDs) for the field sets of chid-test.cpp.

A CHID is the version-5 UUID (SHA-1, RFC 4122) in the name space 70ffd812-4c7f-4c7d-0000-
000000000000 of the UTF-16LE texts of its fields joined with "&". Prints one C++ table row
per CHID index: {index, "uuid"} or {index, ""} when a field of its mask is absent.
Run: python3 chid-oracle.py  (paste the output into the test's tables)."""

import hashlib
import uuid

NAMESPACE = uuid.UUID("70ffd812-4c7f-4c7d-0000-000000000000")
MASKS = [0x3cf, 0x3c7, 0x3c5, 0x3f, 0x0f, 0x07, 0x39, 0x09, 0x35, 0x05, 0x33, 0x03, 0x401, 0x31, 0x01,
         0x807, 0x803, 0x809]

FIELD_SETS = {
    # manufacturer, family, product name, sku, baseboard manufacturer, baseboard product, edid
    "full": ["LENOVO", "ThinkPad X13 Gen 3", "21BN", "LENOVO_MT_21BN_BU_Think_FM_ThinkPad X13 Gen 3",
             "LENOVO", "21BNCTO1WW", "KLM1234"],
    "no_edid": ["Acme", "", "Roadrunner 9", "", "", "", None],
}


def chid(fields, mask):
    name = b""
    for bit in range(12):
        if not mask & (1 << bit):
            continue
        if bit < 6:
            value = fields[bit]
        elif bit == 11:
            value = fields[6]
        else:
            value = None  # BIOS fields and enclosure type are never filled
        if value is None:
            return None
        if bit > 0:
            name += "&".encode("utf-16-le")
        name += value.encode("utf-16-le")
    digest = hashlib.sha1(NAMESPACE.bytes + name).digest()
    return str(uuid.UUID(bytes=digest[:16], version=5))


for set_name, fields in FIELD_SETS.items():
    print(f"// {set_name}")
    for i, mask in enumerate(MASKS):
        value = chid(fields, mask)
        print(f'    {{{i}, "{value or ""}"}},')
