create table loan (id integer primary key, title varchar(40), due date, fine decimal(8,2));
insert into loan values (1, 'Dune', '2026-12-01', 1.50);
insert into loan values (2, 'Emma', '2026-12-20', 0.00);
insert into loan values (3, 'Kim', '2027-01-05', 12.25);
