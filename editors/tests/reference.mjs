// Runs the TextMate grammar over the language's own sources of truth:
//
// 1. Every `qib` example of docs/*.md that has no `log` block (those run
//    without an error report, so they are well formed) must leave the
//    grammar at the top level at its end (no string, comment, directive or
//    tag left open), and no `{` may stay page text unless it is `{{`: a
//    directive the grammar did not open would show up as one. The same
//    holds for every script of demo/ and tests/scripts/ that passes
//    `quib --check` (all but those under a `check.broken` marker).
// 2. Every keyword of text/keywords.cpp, every built-in and statement of
//    expr/library.cpp and every global of driver/globals.cpp is coloured as
//    what it is, not as a plain name, so a new built-in cannot be left out;
//    the Vim file's lists hold the same names. editors/tests/names.mjs
//    writes the library's names into both.
//
//   node reference.mjs SOURCE-DIR
import fs from 'node:fs';
import path from 'node:path';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const vsctm = require('vscode-textmate');
const oniguruma = require('vscode-oniguruma');

const source = path.resolve(process.argv[2] ?? '.');
const grammarPath = path.join(source, 'editors', 'qib.tmLanguage.json');
const wasm = fs.readFileSync(require.resolve('vscode-oniguruma/release/onig.wasm'));
await oniguruma.loadWASM(wasm.buffer.slice(wasm.byteOffset, wasm.byteOffset + wasm.byteLength));
const registry = new vsctm.Registry({
  onigLib: Promise.resolve({
    createOnigScanner: (patterns) => new oniguruma.OnigScanner(patterns),
    createOnigString: (s) => new oniguruma.OnigString(s),
  }),
  loadGrammar: async () => vsctm.parseRawGrammar(fs.readFileSync(grammarPath, 'utf8'), grammarPath),
});
const grammar = await registry.loadGrammar('source.qib');

const failures = [];

// tokenize(text) -> {lines: [[{text, scopes}]], stack}
function tokenize(text) {
  let stack = vsctm.INITIAL;
  const lines = [];
  for (const line of text.split('\n')) {
    const r = grammar.tokenizeLine(line, stack);
    lines.push(r.tokens.map((t) => ({ text: line.slice(t.startIndex, t.endIndex), scopes: t.scopes })));
    stack = r.ruleStack;
  }
  return { lines, stack };
}

// The fenced blocks of a Markdown page, each {info, text, line}.
function blocks(file) {
  const out = [];
  let open = null;
  fs.readFileSync(file, 'utf8').split('\n').forEach((line, i) => {
    if (open === null) {
      const m = /^(`{3,})(.*)$/.exec(line);
      if (m) open = { fence: m[1], info: m[2].trim(), text: [], line: i + 1 };
    } else if (line.startsWith(open.fence) && line.trim() === open.fence) {
      out.push({ info: open.info, text: open.text.join('\n'), line: open.line });
      open = null;
    } else {
      open.text.push(line);
    }
  });
  return out;
}

const INSIDE = /^(meta\.directive|comment\.block\.qib|constant\.character\.escape\.brace)/;
let examples = 0;
const docs = path.join(source, 'docs');
for (const name of fs.readdirSync(docs).filter((n) => n.endsWith('.md')).sort()) {
  const list = blocks(path.join(docs, name));
  list.forEach((b, i) => {
    if (b.info !== 'qib') return;
    if (list[i + 2]?.info === 'log') return;  // a deliberately broken script
    examples++;
    checkText(`docs/${name}:${b.line}`, b.text);
  });
}

function checkText(where, text) {
    const { lines, stack } = tokenize(text);
    if (stack.depth !== vsctm.INITIAL.depth) {
      const last = lines[lines.length - 1].at(-1);
      failures.push(`${where}: the grammar is still inside a rule at the end (${last ? last.scopes.join(' ') : ''})`);
    }
    lines.forEach((tokens, n) => {
      for (const t of tokens) {
        if (t.text.includes('{') && !t.scopes.some((s) => INSIDE.test(s))) {
          failures.push(`${where}: line ${n + 1}: page text holds a "{" (${JSON.stringify(t.text)} as ${t.scopes.join(' ')})`);
        }
      }
    });
}
if (examples < 20) failures.push(`only ${examples} examples found under ${docs}`);

// The same for every script of demo/ and tests/scripts/ that passes the
// checker (a directory holding `check.broken` is broken on purpose).
function scripts(dir, out) {
  if (fs.existsSync(path.join(dir, 'check.broken'))) return out;
  for (const e of fs.readdirSync(dir, { withFileTypes: true }).sort((a, b) => a.name.localeCompare(b.name))) {
    const p = path.join(dir, e.name);
    if (e.isDirectory()) scripts(p, out);
    else if (e.isFile() && e.name.endsWith('.qib')) out.push(p);
  }
  return out;
}
let files = 0;
for (const tree of ['demo', 'tests/scripts']) {
  for (const file of scripts(path.join(source, tree), [])) {
    files++;
    checkText(path.relative(source, file), fs.readFileSync(file, 'latin1'));
  }
}
if (files < 100) failures.push(`only ${files} scripts found under demo/ and tests/scripts/`);

// The names the engine knows, read from its tables.
function grab(file, re) {
  const text = fs.readFileSync(path.join(source, file), 'utf8');
  return [...text.matchAll(re)].map((m) => m[1]);
}
const keywords = grab('text/keywords.cpp', /\{"([a-z_]+)", KW_/g);
const operators = grab('text/keywords.cpp', /\{"([a-z_]+)", OP_/g);
const library = fs.readFileSync(path.join(source, 'expr/library.cpp'), 'utf8');
const functions = [...library.matchAll(/LibraryFunction\{"([a-z_]+)"/g)].map((m) => m[1]);
const statements = [...library.matchAll(/LibraryStatement\{"([a-z_]+)"/g)].map((m) => m[1]);
const globals = grab('driver/globals.cpp', /add_global\(table, "([a-z_]+)"/g).concat(['rows']);
for (const [what, list] of [['keywords', keywords], ['operators', operators], ['functions', functions],
  ['statements', statements], ['globals', globals]]) {
  if (list.length < 3) failures.push(`no ${what} found in the sources`);
}

const SQL = new Set(['select', 'update', 'insert', 'delete', 'execute', 'sql']);
function scopesOf(text, word) {
  const { lines } = tokenize(text);
  const t = lines[0].find((tok) => tok.text === word);
  return t ? t.scopes : null;
}
function expect(text, word, re, what) {
  const scopes = scopesOf(text, word);
  if (!scopes || !scopes.some((s) => re.test(s))) {
    failures.push(`${JSON.stringify(text)}: ${word} is not coloured as ${what} (${scopes ? scopes.join(' ') : 'no token of its own'})`);
  }
}
for (const w of keywords) {
  if (SQL.has(w)) expect(`{${w} x from t}`, w, /^keyword\.other\.sql/, 'SQL');
  else expect(`{x ${w} y}`, w, /^(keyword|storage\.type|support\.function|constant\.language|variable\.language)\./, 'a keyword');
}
for (const w of operators) expect(`{x ${w} y}`, w, /^keyword\.operator/, 'an operator');
for (const w of functions) expect(`{x ${w}(y)}`, w, /^support\.function/, 'a built-in');
for (const w of statements) {
  if (SQL.has(w)) expect(`{${w} x}`, w, /^keyword\.other\.sql/, 'SQL');
  else expect(`{${w} x}`, w, /^keyword\./, 'a statement');
}
for (const w of globals) expect(`{x ${w}}`, w, /^(variable|constant)\.language/, 'a global');

// The Vim file's lists hold the same names.
const vim = fs.readFileSync(path.join(source, 'editors/vim/syntax/qib.vim'), 'utf8');
const vimLibrary = new Set((/^syn match   qibLibrary +"\\<\\\((.*)\\\)\\ze/m.exec(vim)?.[1] ?? '').split('\\|'));
const vimWords = new Set([...vim.matchAll(/^syn keyword (qib\w+) +(.*)$/gm)]
  .filter((m) => m[1] !== 'qibSqlKeyword').flatMap((m) => m[2].split(/\s+/)));
for (const w of functions) if (!vimLibrary.has(w)) failures.push(`vim/syntax/qib.vim: qibLibrary lacks ${w}`);
for (const w of statements.concat(keywords.filter((k) => !SQL.has(k)), operators)) {
  if (!vimWords.has(w)) failures.push(`vim/syntax/qib.vim: no keyword list holds ${w}`);
}

if (failures.length > 0) {
  console.log(failures.join('\n'));
  console.log('(node editors/tests/names.mjs SOURCE-DIR writes the library\'s names into both grammars)');
  console.log(`${failures.length} failure(s)`);
  process.exit(1);
}
console.log(`${examples} examples, ${files} scripts and ${keywords.length + operators.length + functions.length + statements.length + globals.length} names coloured as expected`);
