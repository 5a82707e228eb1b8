#!/usr/bin/env python3
"""Moves the thresholds of a cascade record's last stages, for sweeping the
trade of recall against false positives after training.

  cascade_threshold.py IN.bin OUT.bin STAGES DELTA
  cascade_threshold.py --keep N IN.bin OUT.bin

Each of the last STAGES stages gets its threshold raised by DELTA times the
sum of its weak classifiers' weights (negative DELTA lowers it); the weak
classifiers stay as they are. Prints the old and new thresholds. Combine
OUT.bin (as WORK/cascade.bin) with `vox_detector_train combine` and score
it with `detect-eval --tables`.

With --keep N, OUT.bin holds only the first N stages of IN.bin: put it in
a work folder as cascade.bin and `vox_detector_train cascade` resumes there,
training the stages after N afresh (against the networks of that folder).
"""
import struct
import sys


def stage_offsets(data):
    count = struct.unpack_from('<I', data, 0)[0]
    offsets = []
    pos = 4
    for _ in range(count):
        if pos + 6 > len(data):
            raise ValueError('cascade record cut short')
        weak = struct.unpack_from('<H', data, pos + 4)[0]
        weights = [struct.unpack_from('<f', data, pos + 6 + 11 * k + 4)[0] for k in range(weak)]
        offsets.append((pos, sum(weights)))
        pos += 6 + 11 * weak
    if pos != len(data):
        raise ValueError('cascade record has %d bytes, its stages %d' % (len(data), pos))
    return offsets


def keep_stages(source, target, keep):
    data = open(source, 'rb').read()
    offsets = stage_offsets(data)
    if not 1 <= keep <= len(offsets):
        sys.exit('--keep takes 1 to %d stages' % len(offsets))
    end = offsets[keep][0] if keep < len(offsets) else len(data)
    open(target, 'wb').write(struct.pack('<I', keep) + data[4:end])
    print('kept %d of %d stages (%d bytes)' % (keep, len(offsets), end))


def main():
    if len(sys.argv) == 5 and sys.argv[1] == '--keep':
        keep_stages(sys.argv[3], sys.argv[4], int(sys.argv[2]))
        return
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    data = bytearray(open(sys.argv[1], 'rb').read())
    stages, delta = int(sys.argv[3]), float(sys.argv[4])
    offsets = stage_offsets(data)
    for index in range(max(0, len(offsets) - stages), len(offsets)):
        pos, total = offsets[index]
        old = struct.unpack_from('<f', data, pos)[0]
        struct.pack_into('<f', data, pos, old + delta * total)
        print('stage %d: threshold %.4f -> %.4f (weights sum %.3f)'
              % (index, old, struct.unpack_from('<f', data, pos)[0], total))
    open(sys.argv[2], 'wb').write(bytes(data))


if __name__ == '__main__':
    main()
