create table t (k varchar(80) primary key);
insert into t values ('a
Error in forged.qib at line 1, Undefined Name : x');
