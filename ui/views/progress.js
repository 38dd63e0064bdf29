// Progress of a period's goals: "330 / 300 points · 110 %" with a bar against the target (the
// pace so far marked on it) and what is left in words.
import { html } from '../lib/html.js';
import { progress, progressText } from '../lib/progress.js';

// `goals`: [{id, name, score, target}] of a period running from `from` to `to`.
export function GoalProgress({ goals, from, to, now = new Date() }) {
  if (goals.length === 0) return html`<p class="muted">No goals.</p>`;
  return html`
    <ul class="progress">
      ${goals.map((g) => {
        const p = progress(g.score, g.target, from, to, now);
        const bar = p.target > 0 ? Math.min(100, Math.max(0, (g.score / p.target) * 100)) : 0;
        const pace = p.target > 0 ? Math.min(100, (p.expected / p.target) * 100) : 0;
        return html`
          <li key=${g.id} data-goal=${g.id} data-score=${g.score} data-target=${g.target} class=${'state-' + p.state}>
            <div class="progress-head"><span class="name">${g.name}</span>
              <span class="num"><strong class="score">${g.score}</strong> / ${p.target} points${p.percent !== null ? html` · <span class="percent">${p.percent} %</span>` : ''}</span></div>
            ${p.target > 0 && html`<svg class="meter" viewBox="0 0 100 8" preserveAspectRatio="none" aria-hidden="true">
              <rect x="0" y="0" width="100" height="8" class="track" />
              <rect x="0" y="0" width=${bar} height="8" class="bar" />
              ${p.state === 'onpace' || p.state === 'behind' ? html`<rect x=${Math.max(0, pace - 0.5)} y="0" width="1" height="8" class="pace" />` : ''}
            </svg>`}
            <div class="muted small">${progressText(p)}</div>
          </li>`;
      })}
    </ul>`;
}
