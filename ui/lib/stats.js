// What the period page draws, worked out once per period from the scores the API computed.
import { dayKey, toDateInput } from './time.js';

const total = (log) => (log.score && typeof log.score.total === 'number' ? log.score.total : 0);

// The local days from `from` to `to` (at most `limit` days, the last ones kept).
function daysBetween(from, to, limit) {
  const days = [];
  const d = new Date(from.getFullYear(), from.getMonth(), from.getDate());
  const end = new Date(to.getFullYear(), to.getMonth(), to.getDate());
  if (d > end) return days;
  // A long period shows its last `limit` days.
  const span = Math.round((end - d) / 86400000);
  if (span >= limit) d.setDate(d.getDate() + span - limit + 1);
  while (d <= end && days.length < limit) {
    days.push(toDateInput(d));
    d.setDate(d.getDate() + 1);
  }
  return days;
}

export function periodStats(period, activities, now = new Date()) {
  const logs = period.logs || [];
  const byActivity = new Map((activities || []).map((a) => [a.id, a]));
  const goals = new Map((period.goals || []).map((g) => [g.id, g]));

  const perDay = new Map();
  const perGoal = new Map();
  const perSubGoal = new Map();
  const perActivity = new Map();
  const perSub = new Map();
  let sum = 0;
  for (const log of logs) {
    const t = total(log);
    sum += t;
    const day = dayKey(log.date);
    perDay.set(day, (perDay.get(day) || 0) + t);
    perGoal.set(log.goalId, (perGoal.get(log.goalId) || 0) + t);
    if (log.subGoalId) perSubGoal.set(log.subGoalId, (perSubGoal.get(log.subGoalId) || 0) + t);
    const goal = goals.get(log.goalId);
    const aid = goal ? goal.activityId : '';
    perActivity.set(aid, (perActivity.get(aid) || 0) + t);
    const sk = aid + '\u0000' + log.subActivityId;
    perSub.set(sk, (perSub.get(sk) || 0) + t);
  }

  const from = new Date(period.from);
  const to = new Date(period.to);
  let days = [];
  if (from.getFullYear() > 1 && to >= from) {
    days = daysBetween(from, to, 366);
  }
  if (days.length === 0 && perDay.size > 0) days = [...perDay.keys()].sort();
  const chart = days.map((d) => ({ day: d, total: perDay.get(d) || 0 }));

  let best = null;
  for (const [day, t] of perDay) {
    if (best === null || t > best.total || (t === best.total && day < best.day)) best = { day, total: t };
  }

  const activityName = (id) => (byActivity.get(id) ? byActivity.get(id).name : 'Unknown activity');
  const goalRows = (period.goals || []).map((g) => ({
    id: g.id,
    name: activityName(g.activityId),
    total: perGoal.get(g.id) || 0,
    target: g.pointCount,
    subGoals: (g.subGoals || []).map((s) => ({ id: s.id, name: s.name, total: perSubGoal.get(s.id) || 0 })),
  }));
  const activityRows = [...new Set((period.goals || []).map((g) => g.activityId))].map((aid) => {
    const a = byActivity.get(aid);
    return {
      id: aid,
      name: activityName(aid),
      total: perActivity.get(aid) || 0,
      subs: (a ? a.subActivities || [] : []).map((s) => ({
        id: s.id, name: s.name, total: perSub.get(aid + '\u0000' + s.id) || 0,
      })),
    };
  });

  // Newest first: by date, the later-added first among equal dates.
  const newestFirst = logs.map((l, i) => [Date.parse(l.date), i, l])
    .sort((a, b) => b[0] - a[0] || b[1] - a[1]).map((x) => x[2]);

  // Week totals (weeks from Monday) and the running total of the chart's days.
  const weeks = [];
  let run = 0;
  const cumulative = chart.map((d) => (run += d.total));
  for (const d of chart) {
    const [y, m, dd] = d.day.split('-').map(Number);
    const date = new Date(y, m - 1, dd);
    if (weeks.length === 0 || date.getDay() === 1) weeks.push({ day: d.day, total: 0 });
    weeks[weeks.length - 1].total += d.total;
  }

  return {
    newestFirst,
    chart,
    weeks,
    cumulative,
    target: (period.goals || []).reduce((t, g) => t + (g.pointCount > 0 ? g.pointCount : 0), 0),
    today: perDay.get(toDateInput(now)) || 0,
    best,
    sum,
    goals: goalRows,
    activities: activityRows,
  };
}

// The last `n` distinct entries (goal, sub-activity, sub-goal, amount) of `newestFirst` that can
// still be logged: their goal and sub-activity (and sub-goal) are still there.
export function recentEntries(newestFirst, period, activities, n = 4) {
  const goals = new Map((period.goals || []).map((g) => [g.id, g]));
  const acts = new Map((activities || []).map((a) => [a.id, a]));
  const seen = new Set();
  const out = [];
  for (const l of newestFirst) {
    const key = [l.goalId, l.subActivityId, l.subGoalId || '', l.amount].join('\u0000');
    if (seen.has(key)) continue;
    seen.add(key);
    const g = goals.get(l.goalId);
    const a = g && acts.get(g.activityId);
    const sub = a && (a.subActivities || []).find((s) => s.id === l.subActivityId);
    const sg = l.subGoalId ? g && (g.subGoals || []).find((s) => s.id === l.subGoalId) : null;
    if (!sub || (l.subGoalId && !sg)) continue;
    out.push({ key, goalId: l.goalId, subActivityId: l.subActivityId, subGoalId: l.subGoalId || '', amount: l.amount,
      label: `${l.amount} ${sub.unitName} ${sub.name}${sg ? ' · ' + sg.name : ''}`, activity: a.name });
    if (out.length === n) break;
  }
  return out;
}
