#!/usr/bin/env python3
"""Turns kanaconv_map.txt into the C++ arrays of the converter (kanaconv_tables.inc).

Usage: mktables.py kanaconv_map.txt OUTPUT
"""
import sys

src, out = sys.argv[1], sys.argv[2]
tables = {}
combining = []
nfc = []
with open(src, encoding="utf-8") as f:
    for line in f:
        if line.startswith("#") or not line.strip():
            continue
        parts = line.split()
        if parts[0] == "nfc":
            nfc.append((int(parts[1], 16), [int(x, 16) for x in parts[2].split("+")]))
            continue
        if parts[0] == "combining":
            combining.append(tuple(int(x, 16) for x in parts[1:]))
            continue
        tables.setdefault(parts[0], {})[int(parts[1], 16)] = int(parts[2], 16)

o = []
rows_emitted = {}


def row_array(prefix, values):
    """Emits one row (a list of ints) once per content; returns its name or nullptr."""
    if not any(values):
        return "nullptr"
    key = tuple(values)
    if key in rows_emitted:
        return rows_emitted[key]
    name = "%s_%d" % (prefix, len(rows_emitted))
    rows_emitted[key] = name
    body = ",".join("0x%X" % v for v in values)
    o.append("static const uint16_t %s[%d] = {%s};" % (name, len(values), body))
    return name


def surrogate_split(u):
    u -= 0x10000
    return 0xD800 | (u >> 10), 0xDC00 | (u & 0x3FF)


sur = {"1": [], "2": []}


def jis_rows(mapping, plane):
    names = []
    for row in range(0x21, 0x7F):
        vals = []
        for cell in range(0x21, 0x7F):
            u = mapping.get((row << 8) | cell, 0)
            if u > 0xFFFF:
                hi, lo = surrogate_split(u)
                sur[plane].append(((row << 8) | cell, hi, lo))
                u = hi
            vals.append(u)
        names.append(row_array("jis_row", vals))
    return names


def ptr_table(name, names):
    o.append("static const uint16_t *const %s[%d] = {%s};" % (name, len(names), ",".join(names)))


plain = tables["jis"]
ms = dict(plain)
ms.update(tables["jis.ms"])
mac = dict(ms)
mac.update(tables["jis.mac"])
x0213 = dict(plain)
for k in list(x0213):
    if (k >> 8) in set(range(0x22, 0x30)) | {0x4F} | set(range(0x74, 0x7F)):
        del x0213[k]
x0213.update(tables["jis.x0213"])
ptr_table("euc_to_utf8_2bytes", jis_rows(plain, "x"))
ptr_table("euc_to_utf8_2bytes_ms", jis_rows(ms, "x"))
ptr_table("euc_to_utf8_2bytes_mac", jis_rows(mac, "x"))
ptr_table("euc_to_utf8_2bytes_x0213", jis_rows(x0213, "1"))
ptr_table("x0212_to_utf8_2bytes", jis_rows(tables["x0212"], "x"))
ptr_table("x0212_to_utf8_2bytes_x0213", jis_rows(tables["x0212.x0213"], "2"))
for plane in "12":
    rows = sorted(sur[plane])
    o.append("static const uint16_t x0213_%s_surrogate_table[%d][3] = {%s};" % (
        plane, len(rows), ",".join("{0x%X,0x%X,0x%X}" % r for r in rows)))
o.append("static const uint16_t x0213_combining_table[%d][3] = {%s};" % (
    len(combining), ",".join("{0x%X,0x%X,0x%X}" % r for r in combining)))

for variant in ["plain", "ms", "932", "mac", "x0213"]:
    m = tables["uni." + variant]
    suffix = "" if variant == "plain" else "_" + variant
    two = []
    for lead in range(0x80, 0xF0):
        if lead < 0xC2 or lead >= 0xE0:
            two.append("nullptr")
            continue
        vals = []
        for trail in range(0x80, 0xC0):
            u = ((lead & 0x1F) << 6) | (trail & 0x3F)
            vals.append(m.get(u, 0))
        two.append(row_array("uni_row", vals))
    ptr_table("utf8_to_euc_2bytes" + suffix, two[:112])
    blocks = []
    for lead in range(0xE0, 0xF0):
        rows = []
        for b2 in range(0x80, 0xC0):
            vals = []
            for b3 in range(0x80, 0xC0):
                u = ((lead & 0x0F) << 12) | ((b2 & 0x3F) << 6) | (b3 & 0x3F)
                vals.append(m.get(u, 0))
            rows.append(row_array("uni_row", vals))
        if all(r == "nullptr" for r in rows):
            blocks.append("nullptr")
            continue
        bname = "uni_block%s_%X" % (suffix, lead)
        o.append("static const uint16_t *const %s[64] = {%s};" % (bname, ",".join(rows)))
        blocks.append(bname)
    o.append("static const uint16_t *const *const utf8_to_euc_3bytes%s[16] = {%s};" % (
        suffix, ",".join(blocks)))


def sjis_rows(name, table, leads):
    rows = []
    for lead in leads:
        rows.append("{" + ",".join("0x%X" % table.get((lead << 8) | t, 0) for t in range(0x40, 0xFD)) + "}")
    o.append("static const uint16_t %s[%d][189] = {%s};" % (name, len(leads), ",".join(rows)))


sjis_rows("shiftjis_cp932", tables["sjis.cp932"], [0xFA, 0xFB, 0xFC])
sjis_rows("cp932inv", tables["sjis.cp932inv"], [0xED, 0xEE])
sjis_rows("shiftjis_x0212", tables["sjis.x0212"], [0xFA, 0xFB, 0xFC])
names = []
for row in range(0x21, 0x7F):
    vals = [tables["x0212.sjis"].get((row << 8) | c, 0) for c in range(0x21, 0x7F)]
    names.append(row_array("x0212_sjis_row", vals))
ptr_table("x0212_shiftjis", names)
for t in ["cv", "dv", "ev", "ev_x0213"]:
    vals = [tables[t].get(c, 0) for c in range(0x20, 0x60)]
    o.append("static const uint16_t %s[64] = {%s};" % (t, ",".join("0x%X" % v for v in vals)))

entries = []
for c, d in nfc:
    comp = chr(c).encode()
    dec = "".join(chr(x) for x in d).encode()
    entries.append((dec, comp))
entries.sort()
o.append("static const unsigned char normalization_table[%d][12] = {%s};" % (len(entries), ",".join(
    "{" + ",".join("0x%X" % b for b in (comp + bytes(3 - len(comp)) + dec + bytes(9 - len(dec)))) + "}"
    for dec, comp in entries)))

with open(out, "w") as f:
    f.write("// Generated by ext/kanaconv/mktables.py from kanaconv_map.txt.\n")
    f.write("\n".join(o) + "\n")
