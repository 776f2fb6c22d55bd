create table emp (id integer primary key, name varchar(20), dept integer);
create table empdept (dept integer primary key, title varchar(20));
