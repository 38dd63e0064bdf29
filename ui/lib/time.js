// Times between the API (RFC 3339 with an offset) and the browser's own zone.
const pad = (n, w = 2) => String(n).padStart(w, '0');

// RFC 3339 in the browser's zone, e.g. 2024-05-01T09:30:00+02:00.
export function toRFC3339(date) {
  const off = -date.getTimezoneOffset();
  const sign = off >= 0 ? '+' : '-';
  const a = Math.abs(off);
  return `${pad(date.getFullYear(), 4)}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}T` +
    `${pad(date.getHours())}:${pad(date.getMinutes())}:${pad(date.getSeconds())}${sign}${pad(Math.floor(a / 60))}:${pad(a % 60)}`;
}

// The value of a datetime-local input for `date`.
export function toLocalInput(date) {
  return `${pad(date.getFullYear(), 4)}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}T${pad(date.getHours())}:${pad(date.getMinutes())}`;
}

// The value of a date input (the local day of `date`).
export function toDateInput(date) {
  return `${pad(date.getFullYear(), 4)}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}`;
}

// A date input's day as a Date at its local start, or its local end (23:59:59).
export function fromDateInput(value, end = false) {
  const [y, m, d] = value.split('-').map(Number);
  return end ? new Date(y, m - 1, d, 23, 59, 59) : new Date(y, m - 1, d);
}

// The local day key (YYYY-MM-DD) of an API time.
export function dayKey(text) { return toDateInput(new Date(text)); }

// One formatter each, made once: making one per call costs more than a long list can pay.
const dayFormat = new Intl.DateTimeFormat(undefined, { month: 'short', day: 'numeric' });
const dateTimeFormat = new Intl.DateTimeFormat(undefined, { dateStyle: 'medium', timeStyle: 'short' });

export function formatDay(key) {
  const [y, m, d] = key.split('-').map(Number);
  return dayFormat.format(new Date(y, m - 1, d));
}

export function formatDateTime(text) {
  return dateTimeFormat.format(new Date(text));
}

// Where the daily bonus's day (a UTC day) begins in the browser's own time, in words.
export function bonusDayNote(now = new Date()) {
  const start = new Date(Date.UTC(now.getUTCFullYear(), now.getUTCMonth(), now.getUTCDate()));
  if (start.getHours() === 0 && start.getMinutes() === 0) return 'The daily bonus goes to the first entry of a goal on each day (UTC days, which are your days here).';
  const at = start.toLocaleTimeString(undefined, { hour: '2-digit', minute: '2-digit' });
  return `The daily bonus goes to the first entry of a goal on each UTC day: here such a day begins at ${at} your time.`;
}

// The day key `n` days after `key` (negative: before).
export function addDays(key, n) {
  const [y, m, d] = key.split('-').map(Number);
  return toDateInput(new Date(y, m - 1, d + n));
}
