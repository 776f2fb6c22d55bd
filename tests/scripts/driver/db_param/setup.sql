create table emp(name varchar(20), dept int);
insert into emp values('ann', 7);
insert into emp values('bob', 7);
insert into emp values('cy', 8);
