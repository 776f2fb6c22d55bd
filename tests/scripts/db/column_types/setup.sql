create table t (k integer, born date, seen timestamp, at time, pay numeric(8,2), flag boolean, note varchar(10));
insert into t values (1, '2024-02-29', '2024-02-29 23:59:58', '07:08:09', 12.25, true, 'abc');
insert into t values (2, null, null, null, null, null, null);
