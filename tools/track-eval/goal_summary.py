#!/usr/bin/python3
"""goal_summary.py RESULTS CLIPS: the tracker's goal figures over track-eval runs.

RESULTS holds one track-eval output per clip (NAME.txt: its window line and
frame lines), CLIPS the rendered truth (NAME.csv: frame, yaw, pitch, roll,
head origin x, y, face side, face shown, face centre x, y; clip pixels, top
row first).

A frame's face is visible when it is shown and its square (face side, about
the face centre) lies inside the window the tracker was given; absent when
it is not shown or its square lies wholly outside; partly visible otherwise
(counted neither way). A tracked frame is on the face when the reported
centre lies within half a face side of the face centre. Per clip and in
total: share of visible frames tracked on the face; frames from each
appearance (the first visible frame after the face was absent, or of the
clip) to a track on the face; frames from the face's leaving (its first
absent frame) to the first frame without a track; frames tracked while no
face is there; share of the tracked frames that are off the face; yaw and
pitch error (p95) and gain (least-squares slope of the read change against
the true one), relative to the frame each track started on, over the
frames tracked on the face; the face's least eye distance at the tracking
size over its visible frames (and the totals over the clips where it is 14
px or more); track losses while the face stays visible
(their lengths, frames until a track is on the face again); the losses the
goal forbids (a track on the face lost while the face is in view, with at
most a quarter of its square past the window's edge, within yaw +-30, pitch
+-20, roll +-20 degrees, eyes 14 px or more apart at the tracking size,
moving less than 0.15 of its side a frame) and the share of the frames with
up to a quarter of the face past the window's edge tracked on the face; and, where
track-eval ran with --recall, the share of visible frames in which the
face search alone finds the face.
"""
import math
import os
import re
import sys


def percentile(values, p):
    if not values:
        return float('nan')
    values = sorted(values)
    return values[min(len(values) - 1, int(p * (len(values) - 1) + 0.5))]


def read_run(path):
    window, rows, recall, zoom = None, {}, None, 1.0
    for line in open(path):
        if line.startswith('# window') and 'tracked at' in line:
            m = re.search(r'# window (\d+)x(\d+) .* tracked at (\d+)x(\d+)', line)
            ww_, wh_, tw_, th_ = (int(v) for v in m.groups())
            # Clip pixels to tracking pixels (the converter fits the window
            # by its limiting side).
            zoom = min(tw_ / ww_, th_ / wh_)
        if line.startswith('# search finds'):
            recall = float(re.search(r'recall ([0-9.]+)', line).group(1))
        elif line.startswith('# window'):
            m = re.match(r'# window (\d+)x(\d+) at (\d+),(\d+)', line)
            w, h, x, y = (int(v) for v in m.groups())
            window = (x, y, w, h)
        elif line[0].isdigit():
            f = line.strip().split(',')
            if len(f) == 9:
                rows[int(f[0])] = (f[1] == '1', float(f[2]), float(f[3]), float(f[7]), float(f[6]))
    return window, rows, recall, zoom


def read_truth(path):
    truth = {}
    for line in open(path):
        f = line.strip().split(',')
        if len(f) >= 10:
            # The face's centre stands for the head's in the checks.
            truth[int(f[0])] = [float(v) for v in f[1:4]] + [float(f[8]), float(f[9]), float(f[6])] + [f[7] == '1']
    return truth


def clip_figures(run_path, truth_path):
    (wx, wy, ww, wh), rows, recall, zoom = read_run(run_path)
    truth = read_truth(truth_path)
    frames = sorted(rows)
    state, on_face, share = {}, {}, {}
    for k in frames:
        yaw, pitch, roll, cx, cy, side, shown = truth[k]
        half = side / 2
        inside = cx - half >= wx and cx + half <= wx + ww and cy - half >= wy and cy + half <= wy + wh
        outside = cx + half < wx or cx - half > wx + ww or cy + half < wy or cy - half > wy + wh
        state[k] = 'visible' if shown and inside else 'absent' if not shown or outside else 'partial'
        # Share of the face's square inside the window.
        overlap = max(0.0, min(cx + half, wx + ww) - max(cx - half, wx)) * \
            max(0.0, min(cy + half, wy + wh) - max(cy - half, wy))
        share[k] = overlap / (side * side) if shown and side > 0 else 0.0
        tracking, x, y = rows[k][0], rows[k][1], rows[k][2]
        on_face[k] = tracking and state[k] != 'absent' and math.hypot(x - cx, y - cy) <= half
    c = {'frames': len(frames), 'visible': 0, 'on_visible': 0, 'tracked': 0, 'off': 0, 'absent_tracked': 0,
         'takes': [], 'never_taken': 0, 'releases': [], 'never_released': 0, 'face': any(t[6] for t in truth.values())}
    for k in frames:
        c['visible'] += state[k] == 'visible'
        c['on_visible'] += state[k] == 'visible' and on_face[k]
        c['tracked'] += rows[k][0]
        c['off'] += rows[k][0] and not on_face[k]
        c['absent_tracked'] += rows[k][0] and state[k] == 'absent'
    # Appearances and leavings.
    previous = 'absent'
    for i, k in enumerate(frames):
        if state[k] == 'visible' and (previous == 'absent' or i == 0):
            j = i
            while j < len(frames) and state[frames[j]] != 'absent' and not on_face[frames[j]]:
                j += 1
            if j < len(frames) and on_face[frames[j]]:
                c['takes'].append(frames[j] - k)
            else:
                c['never_taken'] += 1
        if state[k] == 'absent' and previous != 'absent' and i > 0:
            j = i
            while j < len(frames) and rows[frames[j]][0] and state[frames[j]] == 'absent':
                j += 1
            if j < len(frames) and not rows[frames[j]][0]:
                c['releases'].append(frames[j] - k)
            else:
                c['never_released'] += 1
        if state[k] != 'partial':
            previous = state[k]
    # Losses while the face stays in view: a frame on the face followed by
    # visible frames off it, each as long as the face stays visible and
    # untaken (to the end of the clip or the face's leaving).
    c['losses'], c['recall'] = [], recall
    # The face's least eye distance at the tracking size over its visible
    # frames (frontal eye distance = 0.6 face sides).
    sides = [truth[k][5] for k in frames if state[k] == 'visible']
    c['eyes'] = 0.6 * zoom * min(sides) if sides else None
    for i in range(1, len(frames)):
        k, before = frames[i], frames[i - 1]
        if state[k] == 'visible' and not on_face[k] and on_face[before]:
            j = i
            while j < len(frames) and state[frames[j]] != 'absent' and not on_face[frames[j]]:
                j += 1
            c['losses'].append(j - i)
    # Angles relative to each track's start, over frames tracked on the face.
    start, was = None, False
    num, den, err = [0.0, 0.0], [0.0, 0.0], [[], []]
    for k in frames:
        tracking = rows[k][0]
        if tracking and not was:
            start = k
        was = tracking
        if not tracking or k == start or not on_face[k]:
            continue
        for a in range(2):
            true_change = truth[k][a] - truth[start][a]
            read = rows[k][3 + a]
            num[a] += read * true_change
            den[a] += true_change * true_change
            err[a].append(abs(read - true_change))
    # The same angles from where the face came into view, through restarts:
    # a track that starts again while the face stays in view reads every
    # angle from 0 again, which the figures above forgive and a user sees.
    start, gone = None, True
    seen_err = [[], []]
    for k in frames:
        if not rows[k][0]:
            gone = gone or state[k] == 'absent'
            continue
        if start is None or gone:
            start, gone = k, False
            continue
        if on_face[k]:
            for a in range(2):
                seen_err[a].append(abs(rows[k][3 + a] - (truth[k][a] - truth[start][a])))
    # Losses the goal forbids: a track on the face lost while the face is in
    # view (visible, or with at most a quarter of its square past the
    # window's edge), within yaw +-30, pitch +-20, roll +-20 degrees, 14 px
    # or more between the eyes at the tracking size, and moving less than
    # 0.15 of its side since the frame before.
    def in_view(k):
        return state[k] == 'visible' or (state[k] == 'partial' and share[k] >= 0.75)

    c['goal_losses'], c['edge'], c['edge_on'] = [], 0, 0
    for k in frames:
        if state[k] == 'partial' and share[k] >= 0.75:
            c['edge'] += 1
            c['edge_on'] += on_face[k]
    for i in range(1, len(frames)):
        k, before = frames[i], frames[i - 1]
        if not (in_view(k) and not on_face[k] and on_face[before]):
            continue
        yaw, pitch, roll, cx, cy, side, _ = truth[k]
        moved = math.hypot(cx - truth[before][3], cy - truth[before][4])
        if abs(yaw) <= 30 and abs(pitch) <= 20 and abs(roll) <= 20 and 0.6 * zoom * side >= 14.0 and \
                moved < 0.15 * side:
            j = i
            while j < len(frames) and in_view(frames[j]) and not on_face[frames[j]]:
                j += 1
            c['goal_losses'].append(('%d+%d' % (k, j - i)) if j < len(frames) and in_view(frames[j])
                                    else '%d+%d-' % (k, j - i))
    c['gain'] = [num[a] / den[a] if den[a] > 25.0 * max(1, len(err[a])) else float('nan') for a in range(2)]
    c['p95'] = [percentile(err[a], 0.95) for a in range(2)]
    c['median'] = [percentile(err[a], 0.5) for a in range(2)]
    c['seen_p95'] = [percentile(seen_err[a], 0.95) for a in range(2)]
    return c


def fmt(v, form='%.2f'):
    return '-' if v is None or v != v else form % v


def main():
    results, clips = sys.argv[1], sys.argv[2]
    names = sorted(n[:-4] for n in os.listdir(results) if n.endswith('.txt'))
    total = {'visible': 0, 'on_visible': 0, 'tracked': 0, 'off': 0, 'absent_tracked': 0, 'free_tracked': 0,
             'free_frames': 0, 'takes': [], 'never_taken': 0, 'releases': [], 'never_released': 0, 'losses': [],
             'goal_losses': [], 'edge': 0, 'edge_on': 0}
    # The same over the clips whose face keeps 14 px or more between the
    # eyes at the tracking size.
    big = {'clips': 0, 'visible': 0, 'on_visible': 0, 'takes': [], 'never_taken': 0, 'losses': []}
    gains, p95s, seen_p95s = [[], []], [[], []], [[], []]
    for name in names:
        c = clip_figures(os.path.join(results, name + '.txt'), os.path.join(clips, name + '.csv'))
        for key in ('visible', 'on_visible', 'tracked', 'off', 'absent_tracked', 'never_taken', 'never_released'):
            total[key] += c[key]
        total['takes'] += c['takes']
        total['releases'] += c['releases']
        total['losses'] += c['losses']
        total['goal_losses'] += ['%s@%s' % (name, v) for v in c['goal_losses']]
        total['edge'] += c['edge']
        total['edge_on'] += c['edge_on']
        if c['eyes'] is not None and c['eyes'] >= 14.0:
            big['clips'] += 1
            for key in ('visible', 'on_visible', 'never_taken'):
                big[key] += c[key]
            big['takes'] += c['takes']
            big['losses'] += c['losses']
        if not c['face']:
            total['free_tracked'] += c['tracked']
            total['free_frames'] += c['frames']
        for a, axis in enumerate(('yaw', 'pitch')):
            if c['p95'][a] == c['p95'][a]:
                p95s[a].append((c['p95'][a], name))
            if c['seen_p95'][a] == c['seen_p95'][a]:
                seen_p95s[a].append((c['seen_p95'][a], name))
            if c['gain'][a] == c['gain'][a] and (axis in name or 'mixed' in name or (axis == 'yaw' and 'turns' in name)):
                gains[a].append((c['gain'][a], name))
        print('%-28s eyes %s | on face %s of %4d visible | takes %-12s%s | releases %-10s%s | lost %d %-12s goal %d | search %s | '
              'tracked %3d, off face %3d, absent %3d | yaw %s/%s gain %s | pitch %s/%s gain %s' %
              (name, fmt(c['eyes'], '%4.1f'), fmt(c['on_visible'] / c['visible'] if c['visible'] else None, '%.3f'),
               c['visible'],
               ','.join(str(t) for t in c['takes']) or '-', ' never %d' % c['never_taken'] if c['never_taken'] else '',
               ','.join(str(r) for r in c['releases']) or '-',
               ' never %d' % c['never_released'] if c['never_released'] else '', len(c['losses']),
               ','.join(str(v) for v in c['losses']) or '-', len(c['goal_losses']), fmt(c['recall'], '%.2f'), c['tracked'], c['off'],
               c['absent_tracked'], fmt(c['median'][0]), fmt(c['p95'][0]), fmt(c['gain'][0]), fmt(c['median'][1]),
               fmt(c['p95'][1]), fmt(c['gain'][1])))
    t = total
    takes, releases = sorted(t['takes']), sorted(t['releases'])
    print('# %d clips: visible frames tracked on the face %.4f (%d of %d)' %
          (len(names), t['on_visible'] / max(1, t['visible']), t['on_visible'], t['visible']))
    print('# appearances %d: taken after median %s, max %s frames; %d after more than 15; %d never taken' %
          (len(takes) + t['never_taken'], fmt(percentile(takes, 0.5), '%d'), fmt(max(takes) if takes else None, '%d'),
           sum(1 for v in takes if v > 15), t['never_taken']))
    print('# leavings %d: released after median %s, max %s frames; %d after more than 10; %d never released' %
          (len(releases) + t['never_released'], fmt(percentile(releases, 0.5), '%d'),
           fmt(max(releases) if releases else None, '%d'), sum(1 for v in releases if v > 10), t['never_released']))
    losses = sorted(t['losses'])
    print('# losses while the face is visible: %d (lengths median %s, max %s frames)' %
          (len(losses), fmt(percentile(losses, 0.5), '%d'), fmt(max(losses) if losses else None, '%d')))
    print('# losses of a track on the face while the face is in view within yaw +-30, pitch +-20, roll +-20, eyes '
          '14 px or more apart, moving less than 0.15 side a frame: %d%s' %
          (len(t['goal_losses']), (' (clip@frame+frames until back on the face, - if never: %s)' %
                                   ' '.join(t['goal_losses'])) if t['goal_losses'] else ''))
    if t['edge']:
        print('# frames with 0-25 %% of the face past the window\'s edge tracked on the face: %.4f (%d of %d)' %
              (t['edge_on'] / t['edge'], t['edge_on'], t['edge']))
    if big['clips']:
        print('# %d clips with eyes 14 px or more apart at the tracking size: on the face %.4f (%d of %d); '
              'appearances taken after more than 15 frames %d, never %d; losses while visible %d' %
              (big['clips'], big['on_visible'] / max(1, big['visible']), big['on_visible'], big['visible'],
               sum(1 for v in big['takes'] if v > 15), big['never_taken'], len(big['losses'])))
    print('# face-free clips: %d of %d frames tracked; frames tracked while the face is away: %d' %
          (t['free_tracked'], t['free_frames'], t['absent_tracked']))
    print('# tracked frames off the face: %d of %d (%.4f)' % (t['off'], t['tracked'], t['off'] / max(1, t['tracked'])))
    for a, (axis, limit) in enumerate((('yaw', 15), ('pitch', 12))):
        p = sorted(p95s[a])
        g = sorted(gains[a])
        if p:
            print('# %s p95: median %.2f, max %.2f (%s); %d of %d clips above %d' %
                  (axis, percentile([v for v, _ in p], 0.5), p[-1][0], p[-1][1], sum(1 for v, _ in p if v > limit),
                   len(p), limit))
        p = sorted(seen_p95s[a])
        if p:
            print('# %s p95 from where the face came into view (through restarts): median %.2f, max %.2f (%s); '
                  '%d of %d clips above %d' %
                  (axis, percentile([v for v, _ in p], 0.5), p[-1][0], p[-1][1], sum(1 for v, _ in p if v > limit),
                   len(p), limit))
        if g:
            print('# %s gain: mean %.3f, %.3f (%s) .. %.3f (%s); %d of %d clips outside 0.9-1.1' %
                  (axis, sum(v for v, _ in g) / len(g), g[0][0], g[0][1], g[-1][0], g[-1][1],
                   sum(1 for v, _ in g if v < 0.9 or v > 1.1), len(g)))


if __name__ == '__main__':
    main()
