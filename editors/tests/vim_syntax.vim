" The Vim syntax file's test: each case is a script line, a piece of it (the
" first occurrence, or the one after the given count of characters) and the
" syntax group the piece's first character must have. Run by run.sh:
"   vim -n -Nu NONE -i NONE -es -S vim_syntax.vim -- EDITORS-DIR
" Writes the failures and exits 1 when there is any.
let s:cases = [
  \ ['Hi <p class="x">{if n > 3}big{else}small{end}</p>', [
  \   ['p', 'htmlTagName'], ['{if', 'qibDelimiter'], ['if', 'qibControl'], ['3', 'qibNumber'],
  \   ['big', ''], ['else', 'qibControl']]],
  \ ['{ var int n = 3, s = "it""s" set d = 12/25/2026 t = 10:30:00 x = .5 }', [
  \   ['var', 'qibStatement'], ['int', 'qibType'], ['"it', 'qibString'], ['s" set', 'qibString'],
  \   ['set', 'qibStatement'], ['12/25', 'qibDate'], ['10:30', 'qibTime'], ['.5', 'qibNumber']]],
  \ ["x {'a}b'} } text {* a {* nested *} } still *} {{ not {n}", [
  \   ['b''', 'qibString'], ['} text', ''], ['{* a', 'qibComment'], ['still', 'qibComment'],
  \   ['{{', 'qibBraces'], ['not', ''], ['n}', 'qibDirective']]],
  \ ['{ format(x, "$$9.99") coalesce(a, null) match(p, s) `order date` error and empty }', [
  \   ['format', 'qibBuiltin'], ['coalesce', 'qibLibrary'], ['match', 'qibLibrary'], ['null', 'qibConstant'],
  \   ['`order', 'qibQuoted'], ['error', 'qibGlobal'], ['and', 'qibWordOp']]],
  \ ['{q: select name from emp where d = :d{o 40} and ''a:b'' = x::text}{q.name}{end}', [
  \   ['from', 'qibSqlKeyword'], [':d', 'qibMarker'], ['o 40', 'qibMarker'], ['a:b', 'qibSqlString'],
  \   ['b''', 'qibSqlString'], ['::', 'qibQuery'], ['q.name', 'qibDirective'], ['end', 'qibControl']]],
  \ ['one {n} \', [['\', 'qibLineJoin']]],
  \ ['a \ b', [['\', '']]],
  \ ['<script>var v = {v}; /* {w} */ // {x}', [
  \   ['v}', 'qibDirective'], ['w}', 'qibDirective'], ['x}', 'qibDirective']]],
  \ ['{:r = execute f(:x)}{end} <a href="?id={id}">{ autoescape "html" } <!-- {n} -->', [
  \   [':x', 'qibMarker'], ['{id', 'qibDelimiter'], ['autoescape', 'qibStatement'], ['n}', 'qibDirective']]],
  \ ]

let s:failures = []
let s:dir = argv(0)
execute 'set runtimepath^=' . fnameescape(s:dir . '/vim')
syntax on
for [s:line, s:checks] in s:cases
  enew!
  call setline(1, s:line)
  setfiletype qib
  if get(b:, 'current_syntax', '') !=# 'qib'
    call add(s:failures, 'the qib syntax did not load')
    break
  endif
  for [s:piece, s:group] in s:checks
    let s:col = stridx(s:line, s:piece) + 1
    let s:name = s:col == 0 ? '(not found)' : synIDattr(synID(1, s:col, 1), 'name')
    " The piece must be inside a directive exactly when a qib group is expected.
    let s:stack = map(synstack(1, s:col), 'synIDattr(v:val, "name")')
    let s:inside = !empty(filter(copy(s:stack), 'v:val =~# "^qib"'))
    if s:group ==# '' ? s:inside : s:name !=# s:group
      call add(s:failures, printf('%s: %s is %s (%s), not %s', s:line, s:piece, s:name, join(s:stack), s:group ==# '' ? 'page text' : s:group))
    endif
  endfor
endfor

" Every script of the list file (argument 2, one path a line): each { is
" inside a qib item (a directive, a comment or {{), never page text.
let s:files = argc() > 1 ? readfile(argv(1)) : []
for s:file in s:files
  execute 'silent edit! ' . fnameescape(s:file)
  setfiletype qib
  syntax sync fromstart
  setlocal synmaxcol=0
  for s:lnum in range(1, line('$'))
    let s:text = getline(s:lnum)
    let s:col = stridx(s:text, '{')
    while s:col >= 0
      let s:stack = map(synstack(s:lnum, s:col + 1), 'synIDattr(v:val, "name")')
      if empty(filter(copy(s:stack), 'v:val =~# "^qib"'))
        call add(s:failures, printf('%s:%d:%d: a { is page text (%s)', s:file, s:lnum, s:col + 1, join(s:stack)))
      endif
      let s:col = stridx(s:text, '{', s:col + 1)
    endwhile
  endfor
endfor
if argc() > 1 && len(s:files) < 100
  call add(s:failures, 'only ' . len(s:files) . ' scripts listed')
endif

if empty(s:failures)
  qall!
endif
for s:f in s:failures
  verbose echo s:f
endfor
cquit!
