// Checks recorded exchanges of the end-to-end clients (tests/e2e/recorder.h: one JSON line per
// request and answer) against docs/openapi.yaml. Every answer must be one the description
// documents for its path template, method and status: its Content-Type one of that answer's
// media types, its body valid against that media type's schema (JSON Schema 2020-12, with
// formats), its required headers present and valid. A request body the service took (a 200)
// must be valid against the operation's request schema, as a validating proxy would demand.
// Requests that match no route must get the answers of `x-unmatched-requests`: the
// trailing-slash redirect or the plain 404.
//
//   node validate.mjs RECORD_FILE [OPENAPI_FILE]
//
// Prints a summary (how many answers of each documented kind were seen) and every failure;
// exits 1 when any answer does not match, or when nothing was recorded.
import { readFileSync } from "node:fs";
import path from "node:path";
import { DEFAULT_FILE, METHODS, describe, escapePointer, loadDescription } from "./description.mjs";

const [recordFile, specFile = DEFAULT_FILE] = process.argv.slice(2);
if (!recordFile) {
  console.error("usage: node validate.mjs RECORD_FILE [OPENAPI_FILE]");
  process.exit(2);
}

const { doc, ajv, deref, validatorAt } = loadDescription(specFile);

// ---- the description ------------------------------------------------------------------------

// Path templates as regular expressions; a parameter is one non-empty segment.
const routes = Object.keys(doc.paths).map((template) => ({
  template,
  regex: new RegExp(
    "^" +
      template
        .split(/\{[^}]+\}/)
        .map((part) => part.replace(/[.*+?^${}()|[\]\\]/g, "\\$&"))
        .join("[^/]+") +
      "$",
  ),
  item: deref(doc.paths[template]),
}));

// The template and operation that take `method` on `p`, or null. HEAD is served only where
// the description lists it.
function operationFor(method, p) {
  const m = method.toLowerCase();
  if (!METHODS.includes(m)) return null;
  for (const r of routes) {
    if (r.regex.test(p) && r.item[m]) return { template: r.template, method: m, operation: r.item[m] };
  }
  return null;
}

// ---- what the service does with a request target ----------------------------------------------

// The path as the service matches it: without the query, percent-decoded, with repeated
// slashes and "." and ".." segments resolved, its trailing slash kept. With `decode` false,
// the path as a client or a proxy matches it against the templates: an encoded slash stays
// inside its segment.
function cleanPath(target, decode = true) {
  let p = target.split("?")[0];
  try {
    if (decode) p = decodeURIComponent(p);
  } catch {
    // left as sent: the service then matches the raw text
  }
  const trailing = p.endsWith("/") && p !== "/";
  const out = [];
  for (const seg of p.split("/")) {
    if (seg === "" || seg === ".") continue;
    if (seg === "..") out.pop();
    else out.push(seg);
  }
  let clean = "/" + out.join("/");
  if (trailing && clean !== "/") clean += "/";
  return clean;
}

const toggleSlash = (p) => (p.endsWith("/") ? p.slice(0, -1) : p + "/");

// ---- checking one answer ---------------------------------------------------------------------

const header = (rec, name) => {
  const h = rec.headers.find(([k]) => k.toLowerCase() === name.toLowerCase());
  return h ? h[1] : undefined;
};
const mediaKey = (t) => t.toLowerCase().replace(/\s+/g, "");

// The faults of `rec` against the response object found at `where`; [] when it matches.
function checkResponse(rec, response, where) {
  const faults = [];
  for (const [name, h0] of Object.entries(response.headers || {})) {
    const h = deref(h0);
    const value = header(rec, name);
    if (value === undefined) {
      if (h.required) faults.push(`missing header ${name}`);
      continue;
    }
    if (h.schema) {
      const v = ajv.compile(h.schema);
      if (!v(value)) faults.push(`header ${name}: ${JSON.stringify(value)} ${describe(v.errors)}`);
    }
  }
  const content = response.content;
  if (!content) {
    if (rec.method !== "HEAD" && rec.body !== "") faults.push(`a body where none is documented: ${rec.body.slice(0, 80)}`);
    return faults;
  }
  const type = header(rec, "Content-Type") ?? "";
  const key = Object.keys(content).find((k) => mediaKey(k) === mediaKey(type));
  if (key === undefined) {
    faults.push(`Content-Type ${JSON.stringify(type)} is not one of ${Object.keys(content).join(", ")}`);
    return faults;
  }
  if (rec.method === "HEAD" || !content[key].schema) return faults;
  let body = rec.body;
  if (mediaKey(key).startsWith("application/json")) {
    try {
      body = JSON.parse(rec.body);
    } catch (e) {
      faults.push(`body is not JSON: ${e.message}`);
      return faults;
    }
  }
  const v = validatorAt(`${where}/content/${escapePointer(key)}/schema`);
  if (!v(body)) faults.push(`body ${describe(v.errors)}: ${rec.body.slice(0, 200)}`);
  return faults;
}

// The faults of the request body of `rec`, which the service took, against the operation
// `found`: the body is read as JSON whatever its Content-Type, so it is checked against the
// operation's one JSON request schema.
function checkRequest(rec, found) {
  const content = deref(found.operation.requestBody)?.content;
  if (!content || rec.request === undefined || rec.status !== 200) return [];
  const key = Object.keys(content).find((k) => mediaKey(k).startsWith("application/json"));
  let body;
  try {
    body = JSON.parse(rec.request);
  } catch {
    return []; // the service reads only the first JSON value of a body
  }
  const base = `/paths/${escapePointer(found.template)}/${found.method}/requestBody`;
  const where = found.operation.requestBody.$ref ? found.operation.requestBody.$ref.slice(1) : base;
  const v = validatorAt(`${where}/content/${escapePointer(key)}/schema`);
  return v(body) ? [] : [`request body ${describe(v.errors)}: ${rec.request.slice(0, 200)}`];
}

// The kind and faults of `rec` as an exchange of the operation `found`.
function checkOperation(rec, found) {
  const kind = `${found.method.toUpperCase()} ${found.template} ${rec.status}`;
  const r = found.operation.responses[String(rec.status)];
  if (!r) return { kind, faults: [`status ${rec.status} is not documented for ${found.method.toUpperCase()} ${found.template}`] };
  const where = r.$ref
    ? r.$ref.slice(1)
    : `/paths/${escapePointer(found.template)}/${found.method}/responses/${rec.status}`;
  return { kind, faults: [...checkRequest(rec, found), ...checkResponse(rec, deref(r), where)] };
}

// What the exchange is, as "KIND" for the summary, and its faults.
function check(rec) {
  const p = cleanPath(rec.path);
  const found = operationFor(rec.method, p);
  if (found) return checkOperation(rec, found);
  const unmatched = doc["x-unmatched-requests"];
  if (operationFor(rec.method, toggleSlash(p))) {
    const isGet = rec.method === "GET";
    const r = isGet ? unmatched["trailing-slash-redirect"].GET : unmatched["trailing-slash-redirect"]["other-methods"];
    const kind = `(trailing-slash redirect) ${rec.method} ${r.status}`;
    const where = `/x-unmatched-requests/trailing-slash-redirect/${isGet ? "GET" : "other-methods"}`;
    const faults = rec.status === r.status ? checkResponse(rec, r, where) : [`status ${rec.status}, expected ${r.status}`];
    return { kind, faults };
  }
  const r = unmatched["no-route"];
  const kind = `(no route) ${r.status}`;
  const faults = rec.status === r.status ? checkResponse(rec, r, "/x-unmatched-requests/no-route") : [`status ${rec.status}, expected ${r.status}`];
  // A path that a client matches to an operation (an ID holding an encoded slash) but the
  // service does not: the operation must list that answer too.
  const asSent = operationFor(rec.method, cleanPath(rec.path, false));
  if (asSent) faults.push(...checkOperation(rec, asSent).faults.map((f) => `as ${asSent.method.toUpperCase()} ${asSent.template}: ${f}`));
  return { kind, faults };
}

// ---- the run ---------------------------------------------------------------------------------

const lines = readFileSync(recordFile, "utf8").split("\n").filter((l) => l.trim() !== "");
const seen = new Map();
const failures = [];
for (const [i, line] of lines.entries()) {
  let rec;
  try {
    rec = JSON.parse(line);
  } catch (e) {
    failures.push(`line ${i + 1}: not a record: ${e.message}`);
    continue;
  }
  const { kind, faults } = check(rec);
  seen.set(kind, (seen.get(kind) || 0) + 1);
  for (const f of faults) failures.push(`line ${i + 1}: ${rec.method} ${rec.path} -> ${rec.status}: ${f}`);
}

for (const [kind, n] of [...seen.entries()].sort()) console.log(`${String(n).padStart(6)}  ${kind}`);
const documented = routes.flatMap((r) => METHODS.filter((m) => r.item[m]).map((m) => `${m.toUpperCase()} ${r.template}`));
const exercised = new Set([...seen.keys()].map((k) => k.split(" ").slice(0, 2).join(" ")));
const idle = documented.filter((op) => !exercised.has(op));
console.log(`${lines.length} answers checked against ${path.relative(process.cwd(), specFile)}` +
  `, ${seen.size} kinds; operations with no recorded answer: ${idle.length ? idle.join(", ") : "none"}`);
if (lines.length === 0) failures.push("nothing was recorded");
if (failures.length) {
  console.error(`\n${failures.length} answers do not match the description:`);
  for (const f of failures.slice(0, 100)) console.error("  " + f);
  if (failures.length > 100) console.error(`  ... and ${failures.length - 100} more`);
  process.exit(1);
}
