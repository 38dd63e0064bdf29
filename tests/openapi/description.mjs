// docs/openapi.yaml loaded for the checks: the document, its local references resolved, and
// validators of the schemas found in it (JSON Schema 2020-12 with formats, as OpenAPI 3.1).
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import path from "node:path";
import Ajv2020 from "ajv/dist/2020.js";
import addFormats from "ajv-formats";
import YAML from "yaml";

export const DEFAULT_FILE = path.join(path.dirname(fileURLToPath(import.meta.url)), "../../docs/openapi.yaml");
export const METHODS = ["get", "put", "post", "delete", "options", "head", "patch", "trace"];
export const escapePointer = (key) => String(key).replace(/~/g, "~0").replace(/\//g, "~1");

export function loadDescription(file = DEFAULT_FILE) {
  const doc = YAML.parse(readFileSync(file, "utf8"));
  const DOC_ID = "openapi.yaml";
  const ajv = new Ajv2020({ strict: false, allErrors: false, validateSchema: false });
  addFormats(ajv);
  // The whole description is one schema resource, so that every "#/components/..." reference
  // inside a schema resolves against it.
  ajv.addSchema(doc, DOC_ID);

  // The object a local reference names.
  function pointer(ref) {
    if (!ref.startsWith("#/")) throw new Error(`only local references are supported: ${ref}`);
    return ref
      .slice(2)
      .split("/")
      .map((p) => p.replace(/~1/g, "/").replace(/~0/g, "~"))
      .reduce((node, key) => {
        if (node === undefined || !(key in node)) throw new Error(`dangling reference ${ref}`);
        return node[key];
      }, doc);
  }
  const deref = (node) => (node && node.$ref ? deref(pointer(node.$ref)) : node);

  const validators = new Map();
  // A validator of the schema found at `where` (a JSON pointer into the description).
  function validatorAt(where) {
    if (!validators.has(where)) validators.set(where, ajv.compile({ $ref: `${DOC_ID}#${where.split("/").map(encodeURIComponent).join("/")}` }));
    return validators.get(where);
  }
  return { doc, ajv, deref, validatorAt };
}

// The first faults of a failed validation, in one line.
export const describe = (errors) =>
  (errors || [])
    .slice(0, 3)
    .map((e) => `${e.instancePath || "(body)"} ${e.message}${e.params ? " " + JSON.stringify(e.params) : ""}`)
    .join("; ");
