create table note (id integer primary key, body varchar(60));
insert into note values (1, 'first');
