" Vim syntax file for quib scripts (*.qib): page text and HTML outside
" {directives}; keywords, texts, numbers, dates, times and comments inside
" them; SQL inside the query directives, with its :markers.
" Install: copy syntax/ and ftdetect/ into ~/.vim (or a package's start/ dir).
if exists("b:current_syntax")
  finish
endif

" Page text is HTML. The HTML file's own syntax items stay out of the
" directives, which are contained in every HTML region that may hold them.
runtime! syntax/html.vim
unlet! b:current_syntax
syn cluster htmlPreproc add=qibComment,qibBraces,qibDirective,qibQuery,qibLineJoin
" A directive is read inside a script's comments too (the engine runs it).
if hlexists('javaScriptLineComment')
  syn clear javaScriptLineComment javaScriptComment
  syn match  javaScriptLineComment "\/\/.*" contained contains=@Spell,javaScriptCommentTodo,@htmlPreproc
  syn region javaScriptComment start="/\*" end="\*/" contained contains=@Spell,javaScriptCommentTodo,@htmlPreproc
  syn cluster htmlJavaScript add=javaScriptLineComment,javaScriptComment
endif

syn case match

" A directive; inside it a { opens a list.
syn region  qibDirective  matchgroup=qibDelimiter start="{\({\|\*\)\@!" end="}" contains=@qibInner
syn region  qibList       matchgroup=qibDelimiter start="{" end="}" contained contains=@qibInner
syn cluster qibInner      contains=qibComment,qibString,qibQuoted,qibDate,qibTime,qibNumber,qibControl,qibType,qibStatement,qibBuiltin,qibLibrary,qibConstant,qibGlobal,qibWordOp,qibOperator,qibList

" A query directive: {select ...}, {name: select ...}, {:r = execute ...},
" {update ...}, {insert ...}, {delete ...}, {execute ...}, {sql ...}.
syn region  qibQuery      matchgroup=qibDelimiter start="{\s*\(\h\w*\s*:\s*\)\=\<\(select\|update\|insert\|delete\|execute\|sql\)\>" start="{\s*:" end="}" contains=qibSqlKeyword,qibSqlString,qibMarker,qibNumber,qibQuoted,qibComment,qibSqlBraces
syn region  qibSqlBraces  start="{" end="}" contained transparent contains=qibSqlKeyword,qibSqlString,qibMarker,qibNumber,qibSqlBraces
syn case ignore
syn keyword qibSqlKeyword contained select from where and or not insert into values update set delete order by group having
syn keyword qibSqlKeyword contained join left right inner outer cross on as null is like in between create table view index drop
syn keyword qibSqlKeyword contained alter distinct limit offset union all exists case when then else end call returning asc desc
syn keyword qibSqlKeyword contained count sum avg min max primary key foreign references default unique integer int text varchar
syn keyword qibSqlKeyword contained numeric real begin commit rollback with pragma execute sql
syn case match
syn region  qibSqlString  start=+'+ skip=+''+ end=+'+ end=+$+ contained
syn region  qibSqlString  start=+"+ skip=+""+ end=+"+ end=+$+ contained
" :name, :frame.column, :a[1], with an optional direction and size {o 40};
" :: is a cast and passes as written.
syn match   qibMarker     ":\@<!:\h\w*\(\.\h\w*\)*\(\[[^\]]*\]\)\=\({\s*\(io\|i\|o\)\=\s*\d*\s*}\)\=" contained

" {{ writes one {; {* ... *} is a comment, and comments nest.
syn match   qibBraces     "{{"
" A \ at the end of a line joins the next one and writes nothing.
syn match   qibLineJoin   "\\$"
syn region  qibComment    start="{\*" end="\*}" contains=qibComment,@Spell extend

syn region  qibString     start=+"+ skip=+""+ end=+"+ end=+$+ contained
syn region  qibString     start=+'+ skip=+''+ end=+'+ end=+$+ contained
syn match   qibQuoted     "`[^`]*`" contained
syn match   qibNumber     "\<\d\+\(\.\d*\)\=\|\.\d\+" contained
syn match   qibDate       "\<\d\+/\d\+/\d\+" contained
syn match   qibTime       "\<\d\+:\d\+:\d\+" contained
syn keyword qibControl    if else end while break proc call include output transaction commit rollback contained
syn keyword qibType       int float string date time timestamp bool contained
syn keyword qibStatement  var set input env connect shell autoescape form_check header header_end keep_upload session_end session_renew session_set session_start sql contained
syn keyword qibBuiltin    format ifunk isunk substr replace year month day hour minute second intervaladd intervaldiff upper lower contained
syn match   qibLibrary    "\<\(check_decimal\|check_email\|check_integer\|check_length\|check_required\|coalesce\|cookie\|date_format\|decimal\|digits\|exists\|find\|form_token\|html\|join\|json\|last_insert_id\|length\|lowercase\|lpad\|ltrim\|match\|matches\|password_hash\|password_needs_rehash\|password_verify\|random_token\|raw\|replaceall\|rpad\|rtrim\|session_get\|session_is_new\|set_cookie\|shellquote\|split\|substring\|trim\|uppercase\|url\)\ze\s*(" contained
syn keyword qibConstant   null true false contained
syn keyword qibGlobal     error empty rows cr calender clock now contained
syn keyword qibWordOp     and or not like in between contained
syn match   qibOperator   "<>\|<=\|>=\|[-+*/=<>@#]" contained

hi def link qibComment    Comment
hi def link qibBraces     Special
hi def link qibLineJoin   Special
hi def link qibDelimiter  PreProc
hi def link qibSqlKeyword Statement
hi def link qibSqlString  String
hi def link qibMarker     Identifier
hi def link qibString     String
hi def link qibQuoted     Identifier
hi def link qibDate       Number
hi def link qibTime       Number
hi def link qibNumber     Number
hi def link qibControl    Conditional
hi def link qibType       Type
hi def link qibStatement  Statement
hi def link qibBuiltin    Function
hi def link qibLibrary    Function
hi def link qibConstant   Constant
hi def link qibGlobal     Constant
hi def link qibWordOp     Operator
hi def link qibOperator   Operator

let b:current_syntax = "qib"
