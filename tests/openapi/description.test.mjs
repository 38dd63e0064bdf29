// What generated clients, contract-test generators and validating proxies need of the
// description beyond matching the service: examples of every parameter, every request body and
// every answer (one for each media type), each valid against its schema (the linter checks them too, refusing
// unknown keys); request schemas apart from the answers' (none reaches a `readOnly` field, which
// generators that ignore `readOnly` would demand); HEAD answers without a body.
import { test } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, readFileSync, writeFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import YAML from "yaml";
import { DEFAULT_FILE, METHODS, describe, escapePointer, loadDescription } from "./description.mjs";

// The faults of the examples of the description in `file`; [] when every one is there and valid.
function exampleFaults(file) {
  const { doc, deref, validatorAt } = loadDescription(file);
  const faults = [];
  // The media types of `content` (found at pointer `where`), each with its examples checked.
  const checkContent = (content, where, what) => {
    for (const [media, m] of Object.entries(content || {})) {
      const values = [];
      if ("example" in m) values.push(["example", m.example]);
      for (const [name, e] of Object.entries(m.examples || {})) values.push([name, deref(e).value]);
      if (values.length === 0) faults.push(`${what} ${media}: no example`);
      const v = validatorAt(`${where}/content/${escapePointer(media)}/schema`);
      for (const [name, value] of values) {
        if (!v(value)) faults.push(`${what} ${media}, example ${name}: ${describe(v.errors)}`);
      }
    }
  };
  for (const [template, item0] of Object.entries(doc.paths)) {
    const item = deref(item0);
    const base = `/paths/${escapePointer(template)}`;
    for (const method of METHODS.filter((m) => item[m])) {
      const op = item[method];
      const name = `${method.toUpperCase()} ${template}`;
      const parameters = [
        ...(item.parameters || []).map((p, i) => [p, `${base}/parameters/${i}`]),
        ...(op.parameters || []).map((p, i) => [p, `${base}/${method}/parameters/${i}`]),
      ];
      for (const [p0, at] of parameters) {
        const p = deref(p0);
        if (!("example" in p)) {
          faults.push(`${name} parameter ${p.name}: no example`);
          continue;
        }
        const v = validatorAt(`${p0.$ref ? p0.$ref.slice(1) : at}/schema`);
        if (!v(p.example)) faults.push(`${name} parameter ${p.name}: ${describe(v.errors)}`);
      }
      if (op.requestBody) checkContent(deref(op.requestBody).content, `${base}/${method}/requestBody`, `${name} request`);
      if (!op.responses["200"]) faults.push(`${name}: no 200 answer`);
      for (const [status, r] of Object.entries(op.responses)) {
        const where = r.$ref ? r.$ref.slice(1) : `${base}/${method}/responses/${status}`;
        checkContent(deref(r).content, where, `${name} ${status}`);
      }
    }
  }
  return faults;
}

test("every request and answer has examples, valid against their schemas", () => {
  assert.deepEqual(exampleFaults(DEFAULT_FILE), []);
});

// The `readOnly` fields that the request body schemas of the description reach, as
// "OPERATION: pointer" lines.
function readOnlyInRequests(doc, deref) {
  const found = [];
  const walk = (node, where, seen) => {
    if (!node || typeof node !== "object") return;
    if (node.$ref) {
      if (seen.has(node.$ref)) return;
      seen.add(node.$ref);
      return walk(deref(node), node.$ref, seen);
    }
    if (node.readOnly) found.push(where);
    for (const [k, v] of Object.entries(node)) if (typeof v === "object") walk(v, `${where}/${k}`, seen);
  };
  for (const [template, item] of Object.entries(doc.paths)) {
    for (const method of METHODS.filter((m) => item[m]?.requestBody)) {
      for (const [media, m] of Object.entries(deref(item[method].requestBody).content)) {
        walk(m.schema, `${method.toUpperCase()} ${template} ${media}: schema`, new Set());
      }
    }
  }
  return found;
}

test("request bodies reach no readOnly field, and HEAD answers have no body", () => {
  const { doc, deref } = loadDescription(DEFAULT_FILE);
  assert.deepEqual(readOnlyInRequests(doc, deref), []);
  const bodies = Object.entries(doc.paths).flatMap(([template, item]) =>
    Object.entries(item.head?.responses || {}).filter(([, r]) => deref(r).content).map(([s]) => `HEAD ${template} ${s}`));
  assert.deepEqual(bodies, []);
  // The check sees a request schema that reuses an answer's.
  doc.paths["/api/period/"].post.requestBody.content["application/json"].schema = { $ref: "#/components/schemas/Period" };
  assert.ok(readOnlyInRequests(doc, deref).some((w) => w.startsWith("#/components/schemas/Period/properties/id")));
});

test("a missing or invalid example is found", () => {
  const doc = YAML.parse(readFileSync(DEFAULT_FILE, "utf8"));
  const create = doc.paths["/api/activity/"].post;
  create.requestBody.content["application/json"].examples = { bad: { value: { name: 5 } } };
  delete create.responses["200"].content["application/json; charset=utf-8"].examples;
  const dir = mkdtempSync(path.join(tmpdir(), "tidewren-examples-"));
  try {
    const file = path.join(dir, "openapi.yaml");
    writeFileSync(file, YAML.stringify(doc));
    const faults = exampleFaults(file).join("\n");
    assert.match(faults, /POST \/api\/activity\/ request application\/json, example bad: \/name must be string/);
    assert.match(faults, /POST \/api\/activity\/ 200 application\/json; charset=utf-8: no example/);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});
