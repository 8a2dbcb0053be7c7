#!/usr/bin/env python3
"""Turns the decoder's opcode map (insn-opcode-map.txt) into C++ attribute tables.

gen-insn-tables.py MAP OUTPUT.cpp

The map holds one table after each `table NAME` line (primary, 0f, 0f38, 0f3a, avx4 to
avx7, xop8 to xop10) or `group NAME` line (eight entries, /0 to /7). An entry line is

    OPCODES ATTRS [| PREFIX: ATTRS]...

OPCODES is one hex byte, a range (40-4f) or a list (a0,a2); in a group it is /n or /n-/m.
The first ATTRS belong to the plain table ("-" for none); the PREFIX parts (66, f3, f2)
fill that prefix's variant table and mark the plain entry as having variants. An opcode
missing from a variant table reads its plain entry there, without the VEX/EVEX bits, as
the processor ignores a prefix the instruction does not use.
"""
import re
import sys

PREFIX_IDS = {'66': 1, 'f3': 2, 'f2': 3}
LEGACY_PFX = {'opsize': 1, 'rep': 2, 'repne': 3, 'lock': 4, 'cs': 5, 'ds': 6, 'es': 7, 'fs': 8,
              'gs': 9, 'ss': 10, 'addrsize': 11, 'rex': 12, 'vex2': 13, 'vex3': 14, 'evex': 15,
              'rex2': 16, 'xop': 17}
IMM = {'ib': 1, 'iw': 2, 'id': 3, 'iq': 4, 'ptr': 5, 'iz': 6, 'iv': 7}
FLAGS = {'modrm': 1 << 15, 'f64': 1 << 16, 'ib2': 1 << 17, 'moffs': 1 << 18, 'vex': 1 << 20,
         'vexonly': (1 << 20) | (1 << 21), 'evexonly': (1 << 20) | (1 << 22),
         'evexscal': 1 << 25, 'inv64': 1 << 26}
VARIANT = 1 << 19
VEX_BITS = (1 << 20) | (1 << 21) | (1 << 22) | (1 << 25)
ESCAPE = {'esc0f': 1, 'esc0f38': 2, 'esc0f3a': 3}
TABLES = ['primary', '0f', '0f38', '0f3a', 'avx4', 'avx5', 'avx6', 'avx7', 'xop8', 'xop9', 'xop10']


class MapError(Exception):
    pass


def parse_attrs(text, groups, where):
    word = 0
    for tok in text.split():
        if tok == '-':
            continue
        if tok in FLAGS:
            word |= FLAGS[tok]
        elif tok in IMM:
            if word & (7 << 12):
                raise MapError(f'{where}: two immediate kinds')
            word |= IMM[tok] << 12
        elif tok in ESCAPE:
            word |= ESCAPE[tok] << 5
        elif tok.startswith('pfx='):
            word |= LEGACY_PFX[tok[4:]]
        elif tok.startswith('grp='):
            name = tok[4:]
            if name not in groups:
                groups[name] = len(groups) + 1
                if groups[name] > 31:
                    raise MapError(f'{where}: more than 31 groups')
            word |= groups[name] << 7
        else:
            raise MapError(f'{where}: unknown attribute {tok!r}')
    return word


def parse_keys(text, is_group, where):
    keys = []
    for part in text.split(','):
        if is_group:
            m = re.fullmatch(r'/([0-7])(?:-/([0-7]))?', part)
        else:
            m = re.fullmatch(r'([0-9a-f]{2})(?:-([0-9a-f]{2}))?', part)
        if not m:
            raise MapError(f'{where}: bad opcode {part!r}')
        base = 8 if is_group else 16
        lo = int(m.group(1), base)
        hi = int(m.group(2), base) if m.group(2) else lo
        keys.extend(range(lo, hi + 1))
    return keys


def parse(path):
    tables = {}  # (kind, name) -> {variant: {key: word}}
    groups = {}
    current = None
    with open(path) as f:
        for lineno, raw in enumerate(f, 1):
            line = raw.split('#', 1)[0].strip()
            where = f'{path}:{lineno}'
            if not line:
                continue
            head = line.split()
            if head[0] in ('table', 'group'):
                if len(head) != 2 or (head[0] == 'table' and head[1] not in TABLES):
                    raise MapError(f'{where}: bad header')
                current = (head[0], head[1])
                if current in tables:
                    raise MapError(f'{where}: {head[1]} defined twice')
                tables[current] = {0: {}}
                continue
            if current is None:
                raise MapError(f'{where}: entry outside a table')
            is_group = current[0] == 'group'
            parts = [p.strip() for p in line.split('|')]
            key_text, _, base_text = parts[0].partition(' ')
            keys = parse_keys(key_text, is_group, where)
            variants = {0: parse_attrs(base_text, groups, where)}
            for p in parts[1:]:
                pfx, sep, attrs = p.partition(':')
                if not sep or pfx.strip() not in PREFIX_IDS:
                    raise MapError(f'{where}: bad prefix part {p!r}')
                variants[PREFIX_IDS[pfx.strip()]] = parse_attrs(attrs, groups, where)
            if len(variants) > 1:
                # An opcode with nothing of its own takes its length from a prefixed form,
                # for the prefix orders (F2 67 0F ...) that leave 67 as the last prefix.
                if variants[0] == 0:
                    first = variants[min(v for v in variants if v)]
                    variants[0] = first & ((7 << 12) | FLAGS['modrm'] | FLAGS['ib2'])
                variants[0] |= VARIANT
            t = tables[current]
            for k in keys:
                if k in t[0]:
                    raise MapError(f'{where}: opcode {k:#x} defined twice')
                for v, word in variants.items():
                    t.setdefault(v, {})[k] = word
    for (kind, name) in tables:
        if kind == 'group' and name not in groups:
            raise MapError(f'group {name} is used by no opcode')
    for name in groups:
        if ('group', name) not in tables:
            raise MapError(f'group {name} has no table')
    return tables, groups


# Tables that exist for every last prefix, whether or not the map names an opcode there.
ALL_VARIANTS = {'0f', '0f38', '0f3a', 'avx4', 'avx5', 'avx6'}


def materialise(variants, size, all_variants):
    base = [variants[0].get(k, 0) for k in range(size)]
    out = {0: base}
    for v in (1, 2, 3):
        if v not in variants and not all_variants:
            continue
        # A prefix the instruction does not use leaves it as it is, without VEX forms.
        own = variants.get(v, {})
        out[v] = [own.get(k, base[k] & ~(VARIANT | VEX_BITS)) for k in range(size)]
    return out


def emit(tables, groups, out):
    lines = ['// Generated by kernel/boot/gen-insn-tables.py from insn-opcode-map.txt: do not edit.',
             '#include "kernel/boot/insn.h"', '', 'namespace zorva {', '',
             'extern const insn_attr_t inat_primary_table[256];', '']
    inits = []

    def array(cname, words, static=True):
        body = ',\n'.join('  ' + ', '.join(f'0x{w:08x}' for w in words[i:i + 8])
                          for i in range(0, len(words), 8))
        lines.append(f'{"static " if static else ""}const insn_attr_t {cname}[{len(words)}] = {{\n{body},\n}};')

    for (kind, name), variants in sorted(tables.items()):
        size = 8 if kind == 'group' else 256
        mats = materialise(variants, size, kind == 'table' and name in ALL_VARIANTS)
        if kind == 'table' and name == 'primary':
            if len(mats) != 1:
                raise MapError('the primary table has no variants')
            array('inat_primary_table', mats[0], static=False)
            continue
        for v, words in mats.items():
            cname = f'{kind}_{name}_{v}'
            array(cname, words)
            if kind == 'group':
                inits.append(f'  inat_group_tables[{groups[name]}][{v}] = {cname};')
            elif name in ('0f', '0f38', '0f3a'):
                esc = {'0f': 1, '0f38': 2, '0f3a': 3}[name]
                inits.append(f'  inat_escape_tables[{esc}][{v}] = {cname};')
                inits.append(f'  inat_avx_tables[{esc}][{v}] = {cname};')
            elif name.startswith('avx'):
                inits.append(f'  inat_avx_tables[{int(name[3:])}][{v}] = {cname};')
            else:
                if v != 0:
                    raise MapError(f'{name}: XOP tables have no variants')
                inits.append(f'  inat_xop_tables[{int(name[3:]) - 8}] = {cname};')
    if ('table', 'primary') not in tables:
        raise MapError('no primary table')
    lines += ['', 'void insn_tables_init() {'] + inits + ['}', '', '}  // namespace zorva', '']
    with open(out, 'w') as f:
        f.write('\n'.join(lines))


def main():
    if len(sys.argv) != 3:
        sys.exit('usage: gen-insn-tables.py MAP OUTPUT.cpp')
    try:
        tables, groups = parse(sys.argv[1])
        emit(tables, groups, sys.argv[2])
    except MapError as e:
        sys.exit(f'gen-insn-tables: {e}')


if __name__ == '__main__':
    main()
