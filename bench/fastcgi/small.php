<?php
$name = htmlspecialchars($_GET['name'] ?? '');
$city = htmlspecialchars($_GET['city'] ?? '');
$lang = htmlspecialchars($_GET['lang'] ?? '');
$age = (int)($_GET['age'] ?? 0);
$items = (int)($_GET['items'] ?? 0);
$flag = $_GET['flag'] ?? '';
?>
<html><head><title>Hello</title></head><body>
<p><?= $name ?> from <?= $city ?> (<?= $lang ?>), <?= $age ?>, <?= $items ?> items.</p>
<?= $flag === 'on' ? '<p>Flag is on.</p>' : '<p>Flag is off.</p>' ?>

</body></html>