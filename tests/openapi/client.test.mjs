// A TypeScript client generated from docs/openapi.yaml (@hey-api/openapi-ts, pinned in
// package.json) compiles under `tsc --strict` together with client/natural.ts, a program that
// calls every operation with the bodies a client would send. Each run generates into a temp
// directory; nothing is left behind.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { promisify } from "node:util";
import { copyFileSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import YAML from "yaml";

const here = path.dirname(fileURLToPath(import.meta.url));
const description = path.join(here, "../../docs/openapi.yaml");
const generator = path.join(here, "node_modules/@hey-api/openapi-ts/bin/run.js");
const tsc = path.join(here, "node_modules/typescript/bin/tsc");
const TSCONFIG = {
  compilerOptions: {
    strict: true,
    noEmit: true,
    target: "ES2022",
    module: "ESNext",
    moduleResolution: "Bundler",
    lib: ["ES2022", "DOM", "DOM.Iterable"],
    skipLibCheck: true,
  },
  files: ["natural.ts"],
};

// Generates the client of the description `doc` (the committed one when null) beside a copy of
// natural.ts and compiles both; gives tsc's status and output, and the generated operations.
async function compile(doc) {
  const dir = mkdtempSync(path.join(tmpdir(), "tidewren-client-"));
  try {
    let input = description;
    if (doc) writeFileSync((input = path.join(dir, "openapi.yaml")), YAML.stringify(doc));
    copyFileSync(path.join(here, "client/natural.ts"), path.join(dir, "natural.ts"));
    writeFileSync(path.join(dir, "tsconfig.json"), JSON.stringify(TSCONFIG));
    const run = promisify(execFile);
    await run(process.execPath, [generator, "-i", input, "-o", path.join(dir, "gen"), "--silent", "--no-log-file"], { cwd: dir });
    const sdk = readFileSync(path.join(dir, "gen/sdk.gen.ts"), "utf8");
    const operations = [...sdk.matchAll(/^export const (\w+) =/gm)].map((m) => m[1]);
    try {
      const { stdout } = await run(process.execPath, [tsc, "-p", dir], { cwd: dir });
      return { status: 0, out: stdout, operations };
    } catch (e) {
      if (e.code === undefined) throw e;
      return { status: e.code, out: e.stdout + e.stderr, operations };
    }
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

const natural = readFileSync(path.join(here, "client/natural.ts"), "utf8");

test("the generated client", { concurrency: true }, async (t) => {
  await t.test("compiles under --strict with natural bodies, every operation called", async () => {
    const r = await compile(null);
    assert.equal(r.status, 0, r.out);
    assert.ok(r.operations.length > 20, r.operations.join(", "));
    const uncalled = r.operations.filter((op) => !natural.includes(`api.${op}(`));
    assert.deepEqual(uncalled, [], "operations that client/natural.ts does not call");
  });

  await t.test("does not compile when a create body demands the server's fields", async () => {
    const doc = YAML.parse(readFileSync(description, "utf8"));
    doc.paths["/api/activity/"].post.requestBody.content["application/json"].schema = { $ref: "#/components/schemas/Activity" };
    const r = await compile(doc);
    assert.notEqual(r.status, 0, r.out);
    assert.match(r.out, /natural\.ts\(\d+,\d+\): error TS\d+: .*'ActivityWritable'/);
  });
});
