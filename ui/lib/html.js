// Views are written as tagged templates (htm) that build Preact elements: no build step.
// Text put into a template is always a text node, never parsed as HTML.
import { h, render } from '../vendor/preact.js';
import htm from '../vendor/htm.js';

export { render };
export { useState, useEffect, useRef, useMemo, useCallback } from '../vendor/hooks.js';
export const html = htm.bind(h);
