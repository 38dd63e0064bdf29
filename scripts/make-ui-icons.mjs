// Renders the web client's PNG icons (ui/icons/) from ui/icon.svg with headless Chromium:
//   node scripts/make-ui-icons.mjs        (after tests/browser's npm ci)
// The "maskable" ones keep the picture inside the safe circle on a full-bleed background.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { root, launchBrowser } from '../tests/browser/harness.js';

const svg = readFileSync(join(root, 'ui', 'icon.svg'), 'utf8');
const chromium = await launchBrowser();
try {
  const page = await chromium.browser.newPage();
  for (const [name, size, maskable] of [['icon-192.png', 192, false], ['icon-512.png', 512, false], ['maskable-512.png', 512, true]]) {
    await page.setViewport({ width: size, height: size });
    const inner = maskable ? Math.round(size * 0.7) : size;
    const pad = (size - inner) / 2;
    await page.setContent(`<body style="margin:0;background:${maskable ? '#1f6f8b' : 'transparent'}">` +
      `<img src="data:image/svg+xml,${encodeURIComponent(svg)}" style="position:absolute;left:${pad}px;top:${pad}px;width:${inner}px;height:${inner}px"></body>`);
    await page.screenshot({ path: join(root, 'ui', 'icons', name), omitBackground: !maskable });
  }
} finally {
  await chromium.close();
}
