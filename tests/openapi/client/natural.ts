// A program that uses every operation of the client generated from docs/openapi.yaml, as
// its author would write it: bodies hold only what a client knows (no IDs, owners, submit
// times or scores of the server's), and it reads the fields every 200 of an operation fills
// without checking for them. client.test.mjs compiles it with `tsc --strict`; it never runs.
import { client } from "./gen/client.gen";
import * as api from "./gen/sdk.gen";
import type { LivenessHeadResponses, ReadinessHeadResponses } from "./gen/types.gen";

client.setConfig({ baseUrl: "http://127.0.0.1:8080" });

// true only for `unknown`: what the generator makes of an answer without a body.
type IsUnknown<T> = unknown extends T ? ([T] extends [unknown] ? true : false) : false;
export const headAnswersHaveNoBody: [IsUnknown<LivenessHeadResponses[200]>, IsUnknown<ReadinessHeadResponses[200]>] = [true, true];

const strict = { throwOnError: true } as const;

export async function account(): Promise<string> {
  await api.register({ body: { username: "ann", password: "correct horse" }, ...strict });
  await api.register({ body: { username: "bob", password: "battery staple", invite: "inv_x" }, ...strict });
  const login = await api.login({ body: { username: "ann", password: "correct horse" }, ...strict });
  const name: string = login.data.user.name;
  const me = await api.currentUser(strict);
  const who: string = me.data.user?.id ?? "nobody";
  const changed = await api.changePassword({ body: { password: "correct horse", newPassword: "battery staple" }, ...strict });
  const sessions = await api.listSessions(strict);
  const other = sessions.data.sessions.find((s) => !s.current);
  if (other) await api.endSession({ path: { handle: other.handle }, ...strict });
  const ended: number = (await api.endOtherSessions(strict)).data.ended;
  const made = await api.createToken({ body: { name: "nightly steps", expires: "2027-01-01T00:00:00Z" }, ...strict });
  const secret: string = made.data.secret;
  await api.createToken({ body: { name: "dashboard" }, ...strict });
  for (const t of (await api.listTokens(strict)).data.tokens) {
    if (t.lastUsed === null) await api.revokeToken({ path: { id: t.id }, ...strict });
  }
  await api.logout(strict);
  await api.removeAccount({ body: { password: "battery staple" }, ...strict });
  return [name, who, changed.data.user.id, ended, secret].join(" ");
}

export async function activities(): Promise<number> {
  const created = await api.createActivity({
    body: { name: "run", icon: "i", dailyBonus: 5, subActivities: [{ name: "km", unitName: "km", value: 2 }] },
    ...strict,
  });
  const { id, subActivities } = created.data.activity;
  await api.createActivity({ body: { name: "swim" }, ...strict });
  const km = subActivities?.[0];
  const updated = await api.updateActivity({
    path: { id },
    body: [
      { addSub: { name: "hill km", unitName: "km", value: 3 } },
      ...(km ? [{ editSub: { id: km.id, name: km.name, unitName: km.unitName, value: km.value * 2 } }] : []),
      { setName: "trail run", setIcon: "t", setDailyBonus: 10 },
      { removeSub: "SA0000000000000" },
    ],
    ...strict,
  });
  const bonus: number = updated.data.activity.dailyBonus;
  const one = await api.getActivity({ path: { id }, ...strict });
  const all = await api.listActivities(strict);
  await api.removeActivity({ path: { id: one.data.activity.id }, ...strict });
  return bonus + (all.data.activities?.length ?? 0);
}

export async function periods(activityId: string, subActivityId: string): Promise<number> {
  const created = await api.createPeriod({
    body: {
      from: "2026-01-01T00:00:00+01:00",
      to: "2026-02-01T00:00:00+01:00",
      name: "January",
      tags: ["fitness"],
      goals: [{ activityId, pointCount: 100, subGoals: [{ name: "long run", multiplier: 1.5 }] }],
    },
    ...strict,
  });
  const period = created.data.period;
  const goal = period.goals?.[0];
  if (!goal) return 0;
  const logged = await api.updatePeriod({
    path: { id: period.id },
    body: [
      { addLog: { goalId: goal.id, subActivityId, date: "2026-01-03T07:30:00+01:00", amount: 10 } },
      { addLog: { goalId: goal.id, subActivityId, subGoalId: goal.subGoals?.[0]?.id, description: "along the river", amount: 5 } },
      { addTag: "running", removeTag: "fitness", setName: "January run", setFrom: "2026-01-02T00:00:00+01:00" },
    ],
    ...strict,
  });
  const total = (logged.data.period.logs ?? []).reduce((sum, log) => sum + (log.score?.total ?? 0), 0);
  const firstLog = logged.data.period.logs?.[0];
  await api.updatePeriod({
    path: { id: period.id },
    body: [
      { replaceGoal: { id: goal.id, pointCount: goal.pointCount + 20, subGoals: goal.subGoals } },
      { addGoal: { activityId: "Aother", pointCount: 10 } },
      ...(firstLog ? [{ removeLog: firstLog.id }] : []),
      { removeGoal: "PG0000000000000", setTo: "2026-03-01T00:00:00Z" },
    ],
    ...strict,
  });
  const read = await api.getPeriod({ path: { id: period.id }, ...strict });
  const named: number = read.data.activities?.length ?? 0;
  const all = await api.listPeriods(strict);
  await api.removePeriod({ path: { id: read.data.period.id }, ...strict });
  return total + named + (all.data.periods?.length ?? 0);
}

// A write sent again after a lost answer, and one that holds only while the record is as read.
export async function retries(id: string, goalId: string, subActivityId: string): Promise<number> {
  const read = await api.getPeriod({ path: { id }, ...strict });
  const tag = read.response.headers.get("ETag") ?? "*";
  const unchanged = await api.getPeriod({ path: { id }, headers: { "If-None-Match": tag } });
  const body = [{ addLog: { goalId, subActivityId, date: "2026-01-05T18:00:00+01:00", amount: 4 } }];
  const headers = { "Idempotency-Key": "log-2026-01-05-1800", "If-Match": tag };
  const first = await api.updatePeriod({ path: { id }, body, headers });
  const again = await api.updatePeriod({ path: { id }, body, headers, ...strict });
  const replayed = again.response.headers.get("Idempotent-Replayed") === "true";
  await api.createActivity({ body: { name: "walk" }, headers: { "Idempotency-Key": "walk-1" }, ...strict });
  await api.removeActivity({ path: { id: "Ak3v9x2m7q1z" }, headers: { "If-Match": "*" }, ...strict });
  await api.removePeriod({ path: { id }, headers: { "If-Match": tag, "Idempotency-Key": "drop-january" }, ...strict });
  return (first.response.status === 412 ? 1 : 0) + (unchanged.response.status === 304 ? 1 : 0) + (replayed ? 1 : 0);
}

export async function days(): Promise<number> {
  const report = await api.listDays({ query: { from: "2026-01-01", to: "2026-01-31", tz: "Europe/Berlin" }, ...strict });
  const week = await api.listDays({ query: { from: "2026-01-01", to: "2026-01-07" }, ...strict });
  const summaries = await api.listPeriods({ query: { logs: "none" }, ...strict });
  const longest = Math.max(0, ...report.data.streaks.map((s) => s.longest));
  return longest + week.data.days.reduce((sum, d) => sum + d.score, 0) + (summaries.data.periods?.length ?? 0);
}

export async function port(): Promise<number> {
  const exported = await api.exportData(strict);
  const again = await api.importData({ body: exported.data, ...strict });
  await api.importData({
    body: {
      format: "tidewren-export",
      version: 1,
      activities: [{ id: "A1", name: "run", subActivities: [{ id: "S1", name: "km", unitName: "km", value: 2 }] }],
      periods: [{ id: "P1", name: "January", goals: [{ id: "G1", activityId: "A1", pointCount: 100 }], logs: [{ goalId: "G1", subActivityId: "S1", amount: 3 }] }],
    },
    ...strict,
  });
  return again.data.imported.activities + again.data.imported.periods;
}

export async function health(): Promise<boolean> {
  const live = await api.liveness(strict);
  const ready = await api.readiness();
  await api.livenessHead();
  await api.readinessHead();
  return live.data.status === "ok" && ready.data?.status === "ok";
}
