// The checker itself: each kind of drift it exists to catch is refused, and a faithful
// record passes. Runs validate.mjs on small records written to a temp file.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { promisify } from "node:util";
import { mkdtempSync, readFileSync, writeFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import YAML from "yaml";

const here = path.dirname(fileURLToPath(import.meta.url));
const JSON_TYPE = ["Content-Type", "application/json; charset=utf-8"];

// Runs the checker on `records`, against the description or against the one `change` makes of
// it; gives its exit status and output.
async function validate(records, change) {
  const dir = mkdtempSync(path.join(tmpdir(), "tidewren-openapi-"));
  const file = path.join(dir, "record.jsonl");
  writeFileSync(file, records.map((r) => JSON.stringify(r)).join("\n") + "\n");
  const args = [path.join(here, "validate.mjs"), file];
  if (change) {
    const doc = YAML.parse(readFileSync(path.join(here, "../../docs/openapi.yaml"), "utf8"));
    change(doc);
    args.push(path.join(dir, "openapi.yaml"));
    writeFileSync(args[2], YAML.stringify(doc));
  }
  try {
    const { stdout } = await promisify(execFile)(process.execPath, args);
    return { status: 0, out: stdout };
  } catch (e) {
    return { status: e.code, out: e.stdout + e.stderr };
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

const rec = (method, p, status, body, headers = [JSON_TYPE]) => ({ method, path: p, status, headers, body });
const activity = { id: "Aabcdefghijk", userId: "ann", name: "Run", icon: "", dailyBonus: 5, subActivities: null };
const period = { id: "Pabcdefghijk", userId: "ann", from: "2024-05-01T10:00:00.5+02:00", to: "0001-01-01T00:00:00Z", name: "", tags: [], goals: [], logs: [] };

test("answers as documented pass", async () => {
  const r = await validate([
    rec("GET", "/api/user/", 200, "{}"),
    rec("GET", "/api/activity/", 200, "{}"),
    { ...rec("POST", "/api/activity/", 200, JSON.stringify({ activity })), request: '{"name":"run","id":"A0","subActivities":[{"name":"km","value":2}]}' },
    rec("GET", "/api/period/P1?x=1", 200, JSON.stringify({ period }), [JSON_TYPE, ["ETag", `"${"0".repeat(32)}"`]]),
    rec("PATCH", "/api/activity/%41x", 404, JSON.stringify({ error: { code: 404, text: "Activity not found" } })),
    rec("POST", "/api/user/tokens", 200, JSON.stringify({ token: { id: "Tx", name: "n", created: "2026-01-01T00:00:00Z", expires: null, lastUsed: null }, secret: "twp_" + "a".repeat(43) }), [JSON_TYPE, ["Cache-Control", "no-store"]]),
    rec("GET", "/api/activity", 301, "", [["Location", "/api/activity/"]]),
    rec("POST", "/api/user/login/", 307, "", [["Location", "/api/user/login"]]),
    rec("PUT", "/api/activity/X", 404, "404 page not found", [["Content-Type", "text/plain"]]),
    rec("POST", "/api/user/login", 503, JSON.stringify({ error: { code: 503, text: "busy" } }), [JSON_TYPE, ["Retry-After", "1"]]),
    rec("GET", "/api/activity/a%2Fb", 404, "404 page not found", [["Content-Type", "text/plain"]]),
    rec("DELETE", "/api/period/a%2Fb", 404, "404 page not found", [["Content-Type", "text/plain"]]),
    rec("HEAD", "/healthz", 200, "", [JSON_TYPE, ["Cache-Control", "no-store"]]),
  ]);
  assert.equal(r.status, 0, r.out);
  assert.match(r.out, /13 answers checked/);
});

test("drift is refused", { concurrency: true }, async (t) => {
  const cases = [
    ["an undocumented status", rec("GET", "/api/activity/", 201, "{}"), /status 201 is not documented/],
    ["a field the description lacks", rec("POST", "/api/activity/", 200, JSON.stringify({ activity: { ...activity, colour: "red" } })), /additional properties/],
    ["a field of the wrong type", rec("GET", "/api/period/P1", 200, JSON.stringify({ period: { ...period, from: 5 } })), /must be string/],
    ["a time that is not RFC 3339", rec("GET", "/api/period/P1", 200, JSON.stringify({ period: { ...period, to: "2024-05-01 10:00" } })), /format/],
    ["a create answered without its record", rec("POST", "/api/activity/", 200, "{}"), /must have required property 'activity'/],
    ["a request body taken that its schema refuses", { ...rec("POST", "/api/activity/", 200, JSON.stringify({ activity })), request: '{"name":5}' }, /request body \/name must be string/],
    ["an empty list left in an envelope", rec("GET", "/api/activity/", 200, JSON.stringify({ activities: [] })), /fewer than 1 items/],
    ["an error envelope of another shape", rec("GET", "/api/activity/X", 404, JSON.stringify({ error: "Activity not found" })), /must be object/],
    ["another content type", rec("GET", "/api/user/", 200, "{}", [["Content-Type", "application/json"]]), /is not one of/],
    ["a missing required header", rec("POST", "/api/user/tokens", 200, JSON.stringify({ token: { id: "Tx", name: "n", created: "2026-01-01T00:00:00Z", expires: null, lastUsed: null }, secret: "twp_" + "a".repeat(43) })), /missing header Cache-Control/],
    ["a redirect without Location", rec("GET", "/api/period", 301, "", []), /missing header Location/],
    ["a GET redirected with 307", rec("GET", "/api/period", 307, "", [["Location", "/api/period/"]]), /expected 301/],
    ["an unknown path answered in JSON", rec("GET", "/api/nothing", 404, "{}", [JSON_TYPE]), /is not one of text\/plain/],
    ["an unknown path answered 200", rec("GET", "/api/nothing", 200, "{}", [JSON_TYPE]), /expected 404/],
  ];
  await Promise.all(cases.map(([name, record, fault]) =>
    t.test(name, async () => {
      const r = await validate([record]);
      assert.equal(r.status, 1, r.out);
      assert.match(r.out, fault);
    }),
  ));
});

test("an ID holding an encoded slash: its plain 404 must be one its operation lists", async () => {
  const r = await validate([rec("GET", "/api/activity/a%2Fb", 404, "404 page not found", [["Content-Type", "text/plain"]])], (doc) => {
    delete doc.components.responses.ActivityNotFound.content["text/plain"];
  });
  assert.equal(r.status, 1, r.out);
  assert.match(r.out, /as GET \/api\/activity\/\{id\}: Content-Type "text\/plain" is not one of application\/json/);
});

test("an empty record fails", async () => {
  const r = await validate([]);
  assert.equal(r.status, 1);
  assert.match(r.out, /nothing was recorded/);
});
