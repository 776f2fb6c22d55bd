create table t (id integer);
insert into t values (1);
insert into t values (2);
