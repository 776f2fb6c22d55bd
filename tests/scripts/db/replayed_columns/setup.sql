create table nums (k integer primary key, n integer);
insert into nums values (1, 10);
insert into nums values (2, 20);
insert into nums values (3, null);
insert into nums values (4, 40);
insert into nums values (5, 50);
insert into nums values (6, 60);
