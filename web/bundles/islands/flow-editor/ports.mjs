// Port typing: whether the output of one node fits the input of another.
// A node declares what it expects and emits in its `config` under
// `input_schema` and `output_schema`, each a JSON Schema fragment of which
// `type`, `enum`, `required`, `properties`, `items`, `oneOf` and `anyOf` are
// read. Every verdict comes with one reason.

export const COMPATIBLE = 'compatible';
export const MAYBE = 'maybe';
export const INCOMPATIBLE = 'incompatible';
// Nothing could be judged: a port without a schema.
export const UNTYPED = 'untyped';

const RANK = { [COMPATIBLE]: 0, [MAYBE]: 1, [INCOMPATIBLE]: 2 };
const NO_SCHEMA = 'one or both ports have no schema';

function isObject(v) {
  return v !== null && typeof v === 'object' && !Array.isArray(v);
}

// A schema that is not an object, or has no keys, counts as absent.
export function isSchema(v) {
  return isObject(v) && Object.keys(v).length > 0;
}

function typesOf(schema) {
  const t = schema.type;
  if (typeof t === 'string') return [t];
  if (Array.isArray(t)) return t.filter((x) => typeof x === 'string');
  return [];
}

function verdict(kind, reason) {
  return { verdict: kind, reason };
}

// One output schema against one input schema, both present. Findings replace
// the standing verdict only when worse, so the first reason of the worst
// kind is the one kept.
export function compareSchemas(output, input) {
  let standing = verdict(COMPATIBLE, 'schemas are compatible');
  const finding = (kind, reason) => {
    if (RANK[kind] > RANK[standing.verdict]) standing = verdict(kind, reason);
  };

  const inTypes = typesOf(input);
  const outTypes = typesOf(output);
  if (inTypes.length > 0) {
    const expects = inTypes.join('|');
    if (outTypes.length === 0) {
      finding(MAYBE, `input expects ${expects} but output type is unconstrained`);
    } else {
      // An integer is a number; a number may still be a whole one, which the
      // check below reports as a maybe rather than a refusal.
      const fits = (t) =>
        inTypes.includes(t) ||
        (t === 'integer' && inTypes.includes('number')) ||
        (t === 'number' && inTypes.includes('integer'));
      const fitting = outTypes.filter(fits).length;
      const gives = outTypes.join('|');
      if (fitting === 0) return verdict(INCOMPATIBLE, `output is ${gives} but input expects ${expects}`);
      if (fitting < outTypes.length) finding(MAYBE, `output may be ${gives} but input expects ${expects}`);
      if (outTypes.includes('number') && inTypes.includes('integer') && !inTypes.includes('number')) {
        finding(MAYBE, 'output number may not be an integer');
      }
    }
  }

  const inEnum = Array.isArray(input.enum) ? input.enum : null;
  const outEnum = Array.isArray(output.enum) ? output.enum : null;
  if (inEnum && !outEnum) finding(MAYBE, 'input restricts to an enum but output is not enum-constrained');
  if (inEnum && outEnum) {
    const allowed = new Set(inEnum.map((v) => JSON.stringify(v)));
    const shared = outEnum.filter((v) => allowed.has(JSON.stringify(v))).length;
    if (shared === 0) return verdict(INCOMPATIBLE, 'output enum is disjoint from input enum');
    if (shared < outEnum.length) finding(MAYBE, 'output enum only partially overlaps input enum');
  }

  const required = Array.isArray(input.required) ? input.required.filter((k) => typeof k === 'string') : [];
  if (required.length > 0) {
    if (Array.isArray(output.required)) {
      const missing = required.filter((k) => !output.required.includes(k));
      if (missing.length > 0) {
        return verdict(INCOMPATIBLE, `output does not guarantee required key(s): ${missing.join(', ')}`);
      }
    } else {
      finding(MAYBE, `input requires ${required.join(', ')}; output does not declare guaranteed keys`);
    }
  }

  if (isObject(input.properties) && isObject(output.properties)) {
    for (const [name, inner] of Object.entries(input.properties)) {
      const given = output.properties[name];
      if (!isObject(inner) || !isObject(given)) continue;
      const judged = compareSchemas(given, inner);
      if (judged.verdict !== COMPATIBLE) finding(judged.verdict, `property "${name}": ${judged.reason}`);
    }
  }
  return standing;
}

// A schema's variants: the objects of its `oneOf` (else `anyOf`) list when
// there are any; otherwise the schema alone, and it is no union.
function variantsOf(schema) {
  const list = Array.isArray(schema.oneOf) ? schema.oneOf : Array.isArray(schema.anyOf) ? schema.anyOf : [];
  const objects = list.filter(isObject);
  return objects.length > 0 ? { union: true, list: objects } : { union: false, list: [schema] };
}

// Two port schemas, either possibly absent or a union.
export function comparePorts(output, input) {
  if (!isSchema(output) || !isSchema(input)) return verdict(UNTYPED, NO_SCHEMA);
  const outs = variantsOf(output);
  const ins = variantsOf(input);
  if (!outs.union && !ins.union) return compareSchemas(output, input);
  let firstMaybe = null;
  for (const o of outs.list) {
    for (const i of ins.list) {
      const judged = compareSchemas(o, i);
      // A union that fits in one variant may still not fit in another.
      if (judged.verdict === COMPATIBLE) return verdict(MAYBE, 'matches one of the schema variants');
      if (judged.verdict === MAYBE && firstMaybe === null) firstMaybe = judged.reason;
    }
  }
  if (firstMaybe !== null) return verdict(MAYBE, firstMaybe);
  return verdict(INCOMPATIBLE, 'no schema variant is compatible');
}

// One data edge into a node that receives `incoming` data edges in all (the
// new edge counted): with several, the node gets its inputs as a list.
export function judgeEdge(output, input, incoming) {
  if (!isSchema(input)) return verdict(UNTYPED, NO_SCHEMA);
  if (incoming <= 1) return comparePorts(output, input);
  if (!typesOf(input).includes('array')) {
    return verdict(
      MAYBE,
      `node receives ${incoming} inputs as an array \u2014 declare input_schema as {type:array, items:\u2026} to type each input`,
    );
  }
  if (!isSchema(input.items)) return verdict(UNTYPED, 'input is an array but its items have no schema');
  return comparePorts(output, input.items);
}

function schemaOf(node, key) {
  const config = node && isObject(node.config) ? node.config : null;
  return config ? config[key] : undefined;
}

// Session edges come from a harness node: they carry a session, not data.
export function isSessionEdge(edge, nodesById) {
  const source = nodesById.get(edge.source);
  return Boolean(source) && source.node_type === 'harness';
}

// The verdict on `edge` within the flow's nodes and edges (the edge among
// them or not); null for a session edge, which is never judged.
export function judgeConnection(nodes, edges, edge) {
  const byId = new Map(nodes.map((n) => [n.id, n]));
  if (isSessionEdge(edge, byId)) return null;
  const others = edges.filter((e) => e !== edge && e.id !== edge.id);
  const incoming = others.filter((e) => e.target === edge.target && !isSessionEdge(e, byId)).length + 1;
  return judgeEdge(
    schemaOf(byId.get(edge.source), 'output_schema'),
    schemaOf(byId.get(edge.target), 'input_schema'),
    incoming,
  );
}
