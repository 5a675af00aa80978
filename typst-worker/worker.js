'use strict';
// Hosts the Typst compiler for the program. One JSON object per line on standard input, one answer
// per line on standard output, in the order the requests came. Requests:
//   {"id": 1, "op": "compile", "main": "/abs/book.typ", "root": "/abs", "out": "/abs/book.pdf",
//    "fontPaths": ["/abs/fonts"], "inputs": {"k": "v"}, "session": "s1"}
//   {"id": 2, "op": "query", "main": "/abs/probe.typ", "root": "/abs", "fontPaths": [...],
//    "selector": "<label>", "session": "s1"}         compile without a PDF, answer the values of the
//                                                    metadata the selector finds, in document order
//   {"id": 3, "op": "close", "session": "s1"}      forget a reusable compiler
//   {"id": 4, "op": "ping"}
//   {"id": 5, "op": "shutdown"}
// A compile with a "session" keeps its compiler for the next compile of the same session, so Typst
// recomputes only what changed; without one every compile starts from a fresh compiler. "inputs"
// (the source's sys.inputs, texts only) belong to the one compile: a session compiled again with
// other inputs keeps its compiler and lays out again only what the new inputs change.
// Answers: {"id", "ok": true, "pages", "warnings": [diag]} (a query also "values": [...]) or
//          {"id", "ok": false, "kind": "typst" | "io" | "request" | "internal", "message", "diagnostics": [diag]}
// where diag = {"severity": "error" | "warning", "message", "path", "line", "column"} with line and
// column counted from 1 in code points (absent when Typst gives no place).
// Nothing but answers goes to standard output; the first line says whether the compiler loaded.
// An "io" answer carries the system's error number as "errno" when there is one.
//
// The worker ends when its input ends (the program went away) or on SIGTERM, SIGINT or SIGHUP;
// either way it removes the temporary folder named by TARVO_TYPST_TMP, which only it still uses.

const fs = require('fs');
const path = require('path');
const readline = require('readline');

const ownTmp = process.env.TARVO_TYPST_TMP || '';
process.on('exit', () => {
  if (ownTmp && path.isAbsolute(ownTmp)) {
    try { fs.rmSync(ownTmp, { recursive: true, force: true }); } catch (ignored) { /* gone already */ }
  }
});
for (const [sig, n] of [['SIGTERM', 15], ['SIGINT', 2], ['SIGHUP', 1]]) process.on(sig, () => process.exit(128 + n));
// Nobody reads the answers any more: the program has gone.
process.stdout.on('error', () => process.exit(0));

function send(obj) {
  process.stdout.write(JSON.stringify(obj) + '\n');
}

function ioError(e) {
  const out = { ok: false, kind: 'io', message: String(e && e.message || e), diagnostics: [] };
  if (e && Number.isInteger(e.errno)) out.errno = Math.abs(e.errno);
  return out;
}

let NodeCompiler;
try {
  ({ NodeCompiler } = require('@myriaddreamin/typst-ts-node-compiler'));
} catch (e) {
  send({ ready: false, error: String(e && e.message || e).split('\n')[0] });
  process.exit(3);
}
const version = (() => {
  try { return require('@myriaddreamin/typst-ts-node-compiler/package.json').version; } catch (e) { return ''; }
})();

const sessions = new Map();   // session id -> { key, compiler }
let tmpCounter = 0;

class RequestError extends Error {}

function text(v, name) {
  if (typeof v !== 'string' || v === '') throw new RequestError('missing ' + name);
  if (!path.isAbsolute(v)) throw new RequestError(name + ' must be absolute');
  return v;
}

function compileArgs(req) {
  const fontPaths = Array.isArray(req.fontPaths) ? req.fontPaths.filter((p) => typeof p === 'string') : [];
  return { workspace: text(req.root, 'root'), fontArgs: [{ fontPaths }] };
}

function inputsOf(req) {
  return req.inputs && typeof req.inputs === 'object' && !Array.isArray(req.inputs) ? stringMap(req.inputs) : {};
}

function stringMap(obj) {
  const out = {};
  for (const [k, v] of Object.entries(obj)) out[k] = String(v);
  return out;
}

function diagnostics(compiler, err) {
  if (!err) return [];
  let list;
  try {
    list = compiler.fetchDiagnostics(err);
  } catch (e) {
    list = err.shortDiagnostics || [];
  }
  return (list || []).map((d) => {
    const out = {
      severity: d.severity === 1 || d.severity === 'error' ? 'error' : 'warning',
      message: String(d.message || ''),
      path: String(d.path || ''),
    };
    const start = d.range && d.range.start;
    if (start && Number.isInteger(start.line) && Number.isInteger(start.character)) {
      out.line = start.line + 1;
      out.column = start.character + 1;
    }
    return out;
  });
}

// The PDF goes to a fresh name beside the target and replaces it only when complete.
function writeBeside(target, bytes) {
  const dir = path.dirname(target);
  const tmp = path.join(dir, `_tarvo-typst-${process.pid}-${++tmpCounter}.pdf`);
  try {
    fs.writeFileSync(tmp, bytes, { flag: 'wx' });
    fs.renameSync(tmp, target);
  } catch (e) {
    try { fs.unlinkSync(tmp); } catch (ignored) { /* nothing was written */ }
    throw e;
  }
}

function compilerFor(req) {
  const args = compileArgs(req);
  if (typeof req.session !== 'string' || req.session === '') return NodeCompiler.create(args);
  const key = JSON.stringify(args);
  const known = sessions.get(req.session);
  if (known && known.key === key) return known.compiler;
  const compiler = NodeCompiler.create(args);
  sessions.set(req.session, { key, compiler });
  return compiler;
}

function compile(req) {
  const main = text(req.main, 'main');
  const out = text(req.out, 'out');
  const compiler = compilerFor(req);
  // Always given, an empty map included: what one compile of a session was given must not stay
  // for the next.
  const docArgs = { mainFilePath: main, inputs: inputsOf(req) };
  try {
    let result;
    try {
      result = compiler.compile(docArgs);
    } catch (e) {
      return { ok: false, kind: 'typst', message: String(e && e.message || e), diagnostics: [], warnings: [] };
    }
    const warnings = diagnostics(compiler, result.takeWarnings());
    const error = result.takeError();
    const doc = result.result;
    if (error || !doc) {
      const diags = diagnostics(compiler, error).filter((d) => d.severity === 'error');
      return {
        ok: false, kind: 'typst',
        message: diags.length ? diags[0].message : 'compile failed',
        diagnostics: diags.length ? diags : diagnostics(compiler, error), warnings,
      };
    }
    let bytes;
    try {
      bytes = compiler.pdf(doc);
    } catch (e) {
      return { ok: false, kind: 'typst', message: String(e && e.message || e), diagnostics: [], warnings };
    }
    try {
      writeBeside(out, bytes);
    } catch (e) {
      return Object.assign(ioError(e), { warnings });
    }
    return { ok: true, pages: doc.numOfPages, warnings: warnings.filter((d) => d.severity === 'warning') };
  } finally {
    // Drops memoised results unused for a while; what the last compiles used stays for the next pass.
    try { compiler.evictCache(10); } catch (ignored) { /* keep going */ }
  }
}

// Lays the source out and reads its labelled metadata back; nothing is exported, so this costs the
// layout alone. The selector must be a label: it is handed to Typst as a selector expression.
function query(req) {
  const main = text(req.main, 'main');
  const selector = String(req.selector || '');
  if (!/^<[A-Za-z_][A-Za-z0-9_-]*>$/.test(selector)) throw new RequestError('selector must be a label');
  const compiler = compilerFor(req);
  try {
    let result;
    try {
      result = compiler.compile({ mainFilePath: main, inputs: inputsOf(req) });
    } catch (e) {
      return { ok: false, kind: 'typst', message: String(e && e.message || e), diagnostics: [] };
    }
    const error = result.takeError();
    const doc = result.result;
    if (error || !doc) {
      const diags = diagnostics(compiler, error).filter((d) => d.severity === 'error');
      return { ok: false, kind: 'typst', message: diags.length ? diags[0].message : 'compile failed', diagnostics: diags };
    }
    let values;
    try {
      values = compiler.query(doc, { selector, field: 'value' });
    } catch (e) {
      return { ok: false, kind: 'typst', message: String(e && e.message || e), diagnostics: [] };
    }
    return { ok: true, pages: doc.numOfPages, values: Array.isArray(values) ? values : [] };
  } finally {
    try { compiler.evictCache(10); } catch (ignored) { /* keep going */ }
  }
}

function handle(req) {
  switch (req.op) {
    case 'compile': return compile(req);
    case 'query': return query(req);
    case 'close': sessions.delete(String(req.session)); return { ok: true };
    case 'ping': return { ok: true, version };
    case 'shutdown': return { ok: true };
    default: throw new RequestError('unknown op ' + JSON.stringify(req.op));
  }
}

const rl = readline.createInterface({ input: process.stdin, crlfDelay: Infinity, terminal: false });
rl.on('line', (line) => {
  if (line.trim() === '') return;
  let req;
  try {
    req = JSON.parse(line);
  } catch (e) {
    send({ id: null, ok: false, kind: 'request', message: 'invalid JSON', diagnostics: [] });
    return;
  }
  const id = req && req.id !== undefined ? req.id : null;
  let answer;
  try {
    answer = handle(req || {});
  } catch (e) {
    answer = {
      ok: false, kind: e instanceof RequestError ? 'request' : 'internal',
      message: String(e && e.message || e), diagnostics: [],
    };
  }
  send(Object.assign({ id }, answer));
  if (req && req.op === 'shutdown') rl.close();
});
rl.on('close', () => process.exit(0));

send({ ready: true, version });
