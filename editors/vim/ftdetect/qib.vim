" quib scripts: *.qib
autocmd BufRead,BufNewFile *.qib setfiletype qib
