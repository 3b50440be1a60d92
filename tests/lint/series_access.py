#!/usr/bin/env python3
"""Every change to a series goes through series_edit: outside the allocator,
the collector, the hash engine and the gaps of series (which read past the
gap a walk left, as node_buffer would close it), no source takes a buffer's head, tail or
data to arena_at or arena_ptr, calls node_buffer_raw, or casts the const off
a buffer or its bytes. Reading goes through node_buffer and node_cells, which
give const pointers; changing through series_edit, node_cells_edit and the
record accessors (runtime/core/series_access.h).

  series_access.py ROOT   exits 1 and names every offending line
"""
import os
import re
import sys

SOURCES = ('runtime', 'library', 'console', 'gui')
# The allocator, the collector, the hash engine and the gaps own the buffers
# they manage; series_access.h defines the accessors themselves.
ALLOWED = {
    'runtime/core/memory.h', 'runtime/core/memory.cpp', 'runtime/core/gc.cpp', 'runtime/core/symbols.cpp',
    'runtime/core/cell.cpp', 'runtime/core/series_access.h', 'runtime/platform/vm.h',
    'runtime/core/series_gap.h', 'runtime/core/series_gap.cpp',
}
ALLOWED_PREFIX = ('runtime/core/hashtable',)

RULES = [
    (re.compile(r'arena_at<[^>]*>\([^;]*(->head\b|->tail\b|data_start\(\)|data\(\))'),
     'a buffer reached past node_buffer/series_edit'),
    (re.compile(r'\barena_ptr\('), 'a raw arena pointer'),
    (re.compile(r'\bnode_buffer_raw\('), 'the unguarded buffer'),
    (re.compile(r'const_cast<\s*(SeriesBuf|uint8_t)\s*\*\s*>'),
     'the const cast off a buffer or its units'),
]


def main(root):
    found = []
    for top in SOURCES:
        for folder, _, names in os.walk(os.path.join(root, top)):
            for name in names:
                if not name.endswith(('.cpp', '.h')):
                    continue
                path = os.path.join(folder, name)
                rel = os.path.relpath(path, root)
                if rel in ALLOWED or rel.startswith(ALLOWED_PREFIX):
                    continue
                with open(path, encoding='utf-8') as f:
                    for n, line in enumerate(f, 1):
                        code = line.split('//', 1)[0]
                        for pattern, what in RULES:
                            if pattern.search(code):
                                found.append(f'{rel}:{n}: {what}: {line.strip()}')
    for line in found:
        print(line)
    return 1 if found else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else '.'))
