-- The demo's employee directory: departments and their employees.
create table department (
  id integer primary key,
  title varchar(40) not null
);
create table employee (
  id integer primary key,
  name varchar(60) not null,
  job varchar(40),
  dept integer references department(id),
  phone varchar(20),
  hired date,
  salary numeric(10,2)
);
insert into department values (1, 'Engineering');
insert into department values (2, 'Sales');
insert into department values (3, 'Support');
insert into employee values (1, 'Ada Lindqvist', 'Architect', 1, '555-0101', '2015-03-02', 98000);
insert into employee values (2, 'Bram Okafor', 'Developer', 1, '555-0102', '2019-09-16', 81000);
insert into employee values (3, 'Chen Wu', 'Account manager', 2, '555-0201', '2017-01-09', 67000);
insert into employee values (4, 'Dora Almeida', 'Sales lead', 2, '555-0202', '2012-06-25', 74500);
insert into employee values (5, 'Emil Novak', 'Support engineer', 3, '555-0301', '2021-11-01', 52000);
insert into employee values (6, 'Farah Haddad', 'Developer', 1, '555-0103', '2022-04-19', 76000);
-- Who may sign in: a login, a password hash (password_hash) and the
-- employee it belongs to. The demo's one user: ada, password quib-demo.
create table app_user (
  login varchar(40) primary key,
  pw_hash varchar(200) not null,
  employee integer references employee(id)
);
insert into app_user values ('ada', '$y$j9T$n5nWlUf2BiKLLTn641qRZ/$Sz96gsG4dVR6c4JKi6Wndd3rS2YmcCkEzpBd7s24htD', 1);
