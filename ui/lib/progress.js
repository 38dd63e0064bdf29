// A goal's progress: its points against its target (`pointCount`), the share reached, what is
// left, and whether the pace so far reaches the target in the days remaining.
const DAY = 86400000;

// `score` points of a goal with target `target` in a period from `from` to `to` (API times), at `now`.
export function progress(score, target, from, to, now = new Date()) {
  const start = Date.parse(from), end = Date.parse(to), t = now.getTime();
  const p = { score, target, percent: null, left: 0, state: 'none', perDay: 0, daysLeft: 0, expected: 0 };
  if (!(target > 0)) return p;
  p.percent = Math.floor((score * 100) / target);
  p.left = Math.max(0, target - score);
  const span = end - start;
  const share = span > 0 ? Math.min(1, Math.max(0, (t - start) / span)) : 1;
  p.expected = Math.round(target * share);
  p.daysLeft = t < end ? Math.ceil((end - Math.max(t, start)) / DAY) : 0;
  p.perDay = p.daysLeft > 0 ? Math.ceil(p.left / p.daysLeft) : 0;
  if (score >= target) p.state = 'reached';
  else if (t > end) p.state = 'missed';
  else if (t < start) p.state = 'ahead';
  else p.state = score >= p.expected ? 'onpace' : 'behind';
  return p;
}

const days = (n) => `${n} day${n === 1 ? '' : 's'}`;

// The progress in words, e.g. "120 left: 30 a day for the 4 days left (on pace)".
export function progressText(p) {
  if (p.state === 'none') return 'no target set';
  if (p.state === 'reached') return 'target reached';
  if (p.state === 'missed') return `ended ${p.left} short`;
  if (p.state === 'ahead') return `${p.left} to go; the period has not begun`;
  const need = `${p.left} left: ${p.perDay} a day for the ${days(p.daysLeft)} left`;
  return p.state === 'onpace' ? `${need} (on pace)` : `${need} (behind: ${p.expected} by now would be on pace)`;
}
