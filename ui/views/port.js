// Moving the account's data on the account page: the export as a download, an import from a file.
import { html, useState, useRef } from '../lib/html.js';
import { api } from '../lib/api.js';
import { toDateInput } from '../lib/time.js';
import { ErrorText, useAction, plural } from './common.js';

// Hands `blob` to the browser as a download named `name`.
function download(blob, name) {
  const url = URL.createObjectURL(blob);
  const a = document.createElement('a');
  a.href = url;
  a.download = name;
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 60000);
}

export function Port() {
  const [exported, setExported] = useState('');
  const [imported, setImported] = useState('');
  const file = useRef(null);

  const exporting = useAction(async () => {
    setExported('');
    const name = `tidewren-export-${toDateInput(new Date())}.json`;
    download(await api.exportData(), name);
    setExported(`Downloaded ${name}.`);
  });
  const importing = useAction(async () => {
    const f = file.current.files[0];
    if (!f) return;
    setImported('');
    const r = await api.importData(f);
    const n = r.imported || { activities: 0, periods: 0 };
    setImported(`Imported ${plural(n.activities, 'activity', 'activities')} and ${plural(n.periods, 'period', 'periods')} from ${f.name}.`);
    file.current.value = '';
  });

  return html`
    <section class="card" aria-labelledby="port-h">
      <h2 id="port-h">Your data</h2>
      <p class="muted">The export holds every activity and period of yours as one JSON document. An import adds the
        records of such a document to this account (importing twice gives two copies).</p>
      <div class="actions">
        <button type="button" class="secondary" disabled=${exporting.busy} onClick=${exporting.act}>${exporting.busy ? 'Exporting…' : 'Download export'}</button>
        <span role="status">${exported}</span>
      </div>
      <${ErrorText} error=${exporting.error} />
      <form onSubmit=${importing.act}>
        <label for="import-file">Import from a file</label>
        <input id="import-file" type="file" accept=".json,application/json" required ref=${file}
          onChange=${() => { setImported(''); importing.setError(null); }} />
        <${ErrorText} error=${importing.error} />
        <p class="status" role="status">${imported}</p>
        <button type="submit" class="secondary" disabled=${importing.busy}>${importing.busy ? 'Importing…' : 'Import'}</button>
      </form>
    </section>`;
}
