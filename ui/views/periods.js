// The periods list (current ones first), each with its log count, points and goals' progress.
// It asks for the periods without their logs (their summary is enough), so a long period costs
// the list nothing.
import { html, useState, useEffect } from '../lib/html.js';
import { api } from '../lib/api.js';
import { ErrorText, Title, plural, shownName } from './common.js';
import { GoalProgress } from './progress.js';

const isCurrent = (p, now) => new Date(p.from) <= now && now <= new Date(p.to);
const total = (log) => (log.score ? log.score.total : 0);

// The summary the server gives, or one worked out from the logs (a server that sends them).
function summaryOf(p) {
  if (p.summary) return p.summary;
  const logs = p.logs || [];
  return {
    logCount: logs.length,
    score: logs.reduce((s, l) => s + total(l), 0),
    goals: (p.goals || []).map((g) => {
      const mine = logs.filter((l) => l.goalId === g.id);
      return { goalId: g.id, logCount: mine.length, score: mine.reduce((s, l) => s + total(l), 0) };
    }),
  };
}

export function Periods() {
  const [list, setList] = useState(null);
  const [names, setNames] = useState(new Map());
  const [error, setError] = useState(null);
  useEffect(() => {
    api.periodSummaries().then(setList, setError);
    api.activities().then((l) => setNames(new Map(l.map((a) => [a.id, a.name]))), setError);
  }, []);
  const now = new Date();
  const sorted = list ? [...list.filter((p) => isCurrent(p, now)), ...list.filter((p) => !isCurrent(p, now)).reverse()] : null;
  return html`
    <section>
      <div class="title-row"><${Title} text="Periods" ready=${!!(list || error)} /><a class="button" href="#/period/new">New period</a></div>
      <${ErrorText} error=${error} />
      ${sorted && sorted.length === 0 && html`<p>No periods yet. A period is a span of time with goals; create an activity first, then a period with a goal for it.</p>`}
      ${sorted && html`<ul class="cards">${sorted.map((p) => {
        const s = summaryOf(p);
        const byGoal = new Map(s.goals.map((g) => [g.goalId, g]));
        const goals = (p.goals || []).map((g) => ({
          id: g.id, name: shownName(names.get(g.activityId) || ''), target: g.pointCount, score: byGoal.get(g.id)?.score || 0,
        }));
        return html`
          <li key=${p.id} class="card" data-id=${p.id} data-logs=${s.logCount} data-score=${s.score}>
            <a href="#/period/${encodeURIComponent(p.id)}"><strong>${shownName(p.name)}</strong></a>
            ${isCurrent(p, now) && html` <span class="badge">current</span>`}
            <div class="muted">${`${new Date(p.from).toLocaleDateString()} – ${new Date(p.to).toLocaleDateString()} · ` +
              `${plural(s.logCount, 'log')} · ${s.score} points${(p.tags || []).length ? ' · ' + p.tags.join(', ') : ''}`}</div>
            <${GoalProgress} goals=${goals} from=${p.from} to=${p.to} now=${now} />
          </li>`;
      })}</ul>`}
    </section>`;
}
