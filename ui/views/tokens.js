// Personal access tokens on the account page: the list, a new one (its secret shown once), revoking.
import { html, useState, useEffect, useRef } from '../lib/html.js';
import { api } from '../lib/api.js';
import { formatDateTime, fromDateInput, toRFC3339 } from '../lib/time.js';
import { ErrorText, useAction, focusSoon } from './common.js';

const when = (t, none) => (t ? formatDateTime(t) : none);

// The secret of a token just made, with a copy button; it lives only in this view's state.
function Secret({ name, secret, onDone }) {
  const [copied, setCopied] = useState('');
  const field = useRef(null);
  useEffect(() => { field.current?.focus(); field.current?.select(); }, []);
  const copy = async () => {
    try {
      await navigator.clipboard.writeText(secret);
      setCopied('Copied.');
    } catch {
      // No clipboard access (a page not served over HTTPS): the text is selected for copying by hand.
      field.current.select();
      setCopied(document.execCommand('copy') ? 'Copied.' : 'Select the token and copy it by hand.');
    }
  };
  return html`
    <div class="secret notice" role="region" aria-label="The new token">
      <p><strong>Copy the token “${name}” now: you will not see it again.</strong>${' '}
        Programs send it as <code>Authorization: Bearer …</code>.</p>
      <label for="t-secret">Token</label>
      <textarea id="t-secret" readonly rows="2" spellcheck=${false} autocomplete="off" ref=${field} value=${secret}></textarea>
      <div class="actions">
        <button type="button" onClick=${copy}>Copy</button>
        <button type="button" class="secondary" onClick=${onDone}>I have copied it</button>
        <span role="status">${copied}</span>
      </div>
    </div>`;
}

function TokenRow({ token, onRevoked }) {
  const [confirming, setConfirming] = useState(false);
  const expired = token.expires && Date.parse(token.expires) <= Date.now();
  const { error, act: revoke } = useAction(async () => {
    await api.revokeToken(token.id);
    onRevoked(token.id);
    focusSoon('#tokens-h');
  });
  return html`
    <li class="item" data-id=${token.id}>
      <div>
        <strong>${token.name}</strong>${expired && html` <span class="badge">expired</span>`}
        <div class="muted">${`Made ${formatDateTime(token.created)} · ${token.expires ? (expired ? 'expired ' : 'expires ') + formatDateTime(token.expires) : 'never expires'} · last used ${when(token.lastUsed, 'never')}`}</div>
        <${ErrorText} error=${error} />
      </div>
      <div class="item-actions">
        ${!confirming && html`<button type="button" class="danger small" aria-label="Revoke token ${token.name}"
          onClick=${() => setConfirming(true)}>Revoke</button>`}
        ${confirming && html`<span role="group" aria-label="Confirm revoking ${token.name}">
          <span>Programs using it stop working.</span>
          <button type="button" class="danger small" onClick=${revoke}>Yes, revoke it</button>
          <button type="button" class="secondary small" onClick=${() => { setConfirming(false); focusSoon(`li[data-id="${token.id}"] button`); }}>Keep it</button></span>`}
      </div>
    </li>`;
}

export function Tokens({ reload }) {
  const [list, setList] = useState(null);
  const [name, setName] = useState('');
  const [expires, setExpires] = useState('');
  const [made, setMade] = useState(null);
  const { busy, error, setError, act: create } = useAction(async () => {
    const r = await api.createToken(name, expires ? toRFC3339(fromDateInput(expires, true)) : null);
    setMade({ name: r.token.name, secret: r.secret });
    setList([...(list || []), r.token]);
    setName('');
    setExpires('');
  });
  useEffect(() => { api.tokens().then(setList, setError); }, [reload]);

  return html`
    <section class="card" aria-labelledby="tokens-h">
      <h2 id="tokens-h" tabindex="-1">Personal access tokens</h2>
      <p class="muted">A token lets a program use the API as you, without your password. It cannot change your account.</p>
      ${list && list.length === 0 && html`<p>No tokens.</p>`}
      ${list && list.length > 0 && html`<ul class="items" aria-label="Your tokens">${list.map((t) => html`
        <${TokenRow} key=${t.id} token=${t} onRevoked=${(id) => setList(list.filter((x) => x.id !== id))} />`)}</ul>`}
      ${made && html`<${Secret} name=${made.name} secret=${made.secret} onDone=${() => setMade(null)} />`}
      <form onSubmit=${create}>
        <div class="grid">
          <div><label for="t-name">Name of a new token</label>
            <input id="t-name" required maxlength="100" value=${name} onInput=${(e) => setName(e.target.value)} /></div>
          <div><label for="t-expires">Expires after (optional)</label>
            <input id="t-expires" type="date" value=${expires} onInput=${(e) => setExpires(e.target.value)} /></div>
        </div>
        <${ErrorText} error=${error} />
        <button type="submit" disabled=${busy}>Make token</button>
      </form>
    </section>`;
}
