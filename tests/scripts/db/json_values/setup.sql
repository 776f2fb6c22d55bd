create table v (id integer, n numeric(30,10), f double precision, b bigint, d date, ts timestamp, t varchar(40));
insert into v values (1, 12345678901234567890.1234567890, 0.1, 9007199254740993, '2026-12-22', '2026-12-22 10:20:30', 'a</script>"
x&''');
insert into v values (2, -0.5, 1e300, -9007199254740993, '0001-01-01', '1999-12-31 23:59:59', '');
insert into v values (3, null, null, null, null, null, null);
