#!/usr/bin/env bash
# The report page's table: bench/pages/make_db.sh DB ROWS writes ROWS
# employees into the SQLite file DB (report.qib reads them).
set -euo pipefail
sqlite3 "$1" <<SQL
create table emp (id integer primary key, name varchar(20), dept integer, pay numeric(8,2));
with recursive n(i) as (select 1 union all select i + 1 from n where i < $2)
insert into emp select i, 'employee ' || i, i % 17, 1000 + (i % 500) * 2.5 from n;
SQL
