create table emp (id integer primary key, name varchar(20));
insert into emp values (1, 'Ann');
