create table books(title varchar(40), price float);
insert into books values('Templates by hand', 12.5);
insert into books values('Rows and loops', 7.25);
