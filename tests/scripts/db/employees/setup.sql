create table emp (id integer primary key, name varchar(20), dept integer, pay numeric(8,2));
insert into emp values (1, 'Ann', 7, 100.5);
insert into emp values (2, 'Bob', 7, 200);
insert into emp values (3, 'Cy', 8, 300);
