<?php
$db = new PDO('pgsql:host=127.0.0.1;port=@PORT@;dbname=bench', 'bench', '@PASSWORD@',
              [PDO::ATTR_ERRMODE => PDO::ERRMODE_EXCEPTION, PDO::ATTR_PERSISTENT => @PERSISTENT@]);
echo "<table>\n";
foreach ($db->query('select id, name, dept from emp where id <= 20 order by id') as $row) {
    echo '<tr><td>', htmlspecialchars($row['id']), '</td><td>', htmlspecialchars($row['name']),
         '</td><td>', htmlspecialchars($row['dept']), "</td></tr>\n";
}
echo "</table>";
