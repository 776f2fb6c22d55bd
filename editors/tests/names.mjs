// Writes the library's names into both grammars: the built-in functions
// and the statements of expr/library.cpp become the lists of
// qib.tmLanguage.json (support.function.library.qib, keyword.other.qib) and
// of vim/syntax/qib.vim (qibLibrary, qibStatement). Run it after adding a
// built-in or statement; editors.reference fails until the lists agree.
//
//   node editors/tests/names.mjs SOURCE-DIR
import fs from 'node:fs';
import path from 'node:path';

const source = path.resolve(process.argv[2] ?? '.');
const library = fs.readFileSync(path.join(source, 'expr/library.cpp'), 'utf8');
const functions = [...library.matchAll(/LibraryFunction\{"([a-z_]+)"/g)].map((m) => m[1]).sort();
// The statements that are no block: the block ones (sql, transaction) and
// commit/rollback are in the grammars' SQL and control lists.
const listed = new Set(['sql', 'transaction', 'commit', 'rollback']);
const own = ['var', 'set', 'input', 'env', 'connect', 'shell'];
const statements = own.concat([...library.matchAll(/LibraryStatement\{"([a-z_]+)"/g)]
  .map((m) => m[1]).filter((n) => !listed.has(n)).sort(), ['sql']);

const grammarPath = path.join(source, 'editors/qib.tmLanguage.json');
const grammar = JSON.parse(fs.readFileSync(grammarPath, 'utf8'));
for (const p of grammar.repository.keywords.patterns) {
  if (p.name === 'support.function.library.qib') p.match = `\\b(${functions.join('|')})(?=\\s*\\()`;
  if (p.name === 'keyword.other.qib') p.match = `\\b(${statements.join('|')})\\b`;
}
fs.writeFileSync(grammarPath, JSON.stringify(grammar, null, 2) + '\n');

const vimPath = path.join(source, 'editors/vim/syntax/qib.vim');
const vim = fs.readFileSync(vimPath, 'utf8')
  .replace(/^syn match   qibLibrary .*$/m,
    `syn match   qibLibrary    "\\<\\(${functions.join('\\|')}\\)\\ze\\s*(" contained`)
  .replace(/^syn keyword qibStatement .*$/m, `syn keyword qibStatement  ${statements.join(' ')} contained`);
fs.writeFileSync(vimPath, vim);
console.log(`${functions.length} built-ins and ${statements.length} statements written`);
