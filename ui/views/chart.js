// Bar charts as SVG: bars are attributes, not styles, and every bar names its value.
import { html } from '../lib/html.js';
import { formatDay } from '../lib/time.js';

// Score per day: one bar per day, today's marked.
export function DayChart({ days, today }) {
  if (days.length === 0) return html`<p class="muted">No days to show.</p>`;
  const max = Math.max(1, ...days.map((d) => d.total));
  const min = Math.min(0, ...days.map((d) => d.total));
  const range = max - min;
  const w = 12, gap = 3, h = 120;
  const width = days.length * (w + gap);
  const y0 = (max / range) * h;
  return html`
    <figure class="chart">
      <svg viewBox="0 0 ${width} ${h + 16}" preserveAspectRatio="none" role="img"
        aria-label="Score per day, ${days.length} days, highest ${max}">
        <line x1="0" x2=${width} y1=${y0} y2=${y0} class="axis" />
        ${days.map((d, i) => {
          const bh = (Math.abs(d.total) / range) * h;
          const y = d.total >= 0 ? y0 - bh : y0;
          return html`<rect key=${d.day} x=${i * (w + gap)} y=${y} width=${w} height=${Math.max(bh, d.total ? 1 : 0)}
            class=${d.day === today ? 'bar today' : 'bar'} data-day=${d.day} data-total=${d.total}>
            <title>${formatDay(d.day)}: ${d.total} points</title></rect>`;
        })}
      </svg>
      <figcaption>
        <span>${formatDay(days[0].day)}</span><span>Score per day</span><span>${formatDay(days[days.length - 1].day)}</span>
      </figcaption>
    </figure>`;
}

// Horizontal bars for named totals (goals, activities), with the figure written beside each.
export function Totals({ label, rows }) {
  const max = Math.max(1, ...rows.map((r) => Math.abs(r.total)));
  return html`
    <table class="totals" aria-label=${label}>
      <tbody>
        ${rows.map((r) => html`
          <tr key=${r.id} class=${r.sub ? 'sub' : ''} data-id=${r.id}>
            <th scope="row">${r.name}</th>
            <td class="bar-cell"><svg viewBox="0 0 100 10" preserveAspectRatio="none" aria-hidden="true">
              <rect x="0" y="1" height="8" width=${(Math.abs(r.total) / max) * 100} class="bar" /></svg></td>
            <td class="num" data-total=${r.total}>${r.total}</td>
          </tr>`)}
      </tbody>
    </table>`;
}
