// Walks the demo in headless Chromium as a person would: the search form,
// the results, an employee's detail, a new employee added through the form
// (a POST), and the new row in the list. The new name holds markup, quotes,
// an ampersand and non-Latin letters, typed into the form key by key.
//
//   node walk.mjs URL ARTEFACT-DIR walk|hostile|login
//
// "walk" checks that every step works; "hostile" checks that the typed name
// comes back exactly as typed, as text, and that no script of it runs;
// "login" signs in (a wrong password first), sees the private page, signs
// out, and sends a form without its token.
// Prints one line per check and exits 1 when one failed.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import puppeteer from 'puppeteer-core';

const [url, artefacts, part] = process.argv.slice(2);
// Under the 60 characters of the name column, in bytes too.
const hostileName = `<script>pwned=1</script> "Q" & O'Neil Ζωή Жанна`;
let failed = 0;
function check(what, ok, detail = '') {
  console.log(`${ok ? 'ok' : 'FAIL'}: ${what}${ok || !detail ? '' : ` (${detail})`}`);
  if (!ok) failed++;
}

const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'quib-chromium-'));
const args = ['--headless', '--disable-gpu', '--no-first-run', '--disable-background-networking',
  '--disable-component-update', '--disable-sync', `--user-data-dir=${profile}`];
// The sandbox needs an unprivileged user; as root Chromium refuses to start with it.
if (process.getuid() === 0) args.push('--no-sandbox');
const browser = await puppeteer.launch({
  executablePath: process.env.CHROMIUM || '/usr/bin/chromium', headless: true, args,
});
try {
  const page = await browser.newPage();
  await page.setViewport({ width: 900, height: 700 });
  const dialogs = [];
  page.on('dialog', async (d) => { dialogs.push(d.message()); await d.dismiss(); });
  const text = (selector) => page.$eval(selector, (e) => e.textContent);
  const navigate = (action) => Promise.all([page.waitForNavigation(), action]);
  const sessionCookie = async () => (await page.cookies()).find((c) => c.name === 'quib_session');

  if (part === 'login') {
    await loginWalk();
  } else {
    await searchAndAdd();
  }

  async function loginWalk() {
    // The private page sends a stranger to the sign-in form.
    await page.goto(`${url}private.qib`);
    check('the private page sends a stranger to the sign-in', page.url().endsWith('/login.qib') &&
      (await text('h1')) === 'Sign in', page.url());
    const first = await sessionCookie();
    check('the session cookie is HttpOnly and SameSite=Lax', first && first.httpOnly &&
      first.sameSite === 'Lax' && /^[A-Za-z0-9_-]{43}$/.test(first.value), JSON.stringify(first));
    check('scripts of the page cannot read it', !(await page.evaluate(() => document.cookie)).includes('quib_session'));

    await page.type('input[name=login]', 'ada');
    await page.type('input[name=password]', 'not-the-password');
    await navigate(page.click('button'));
    check('a wrong password gets the form again', (await text('body')).includes('Wrong login or password.') &&
      (await page.$eval('input[name=login]', (e) => e.value)) === 'ada');

    await page.type('input[name=password]', 'quib-demo');
    const [shown] = await navigate(page.click('button'));
    const chain = shown.request().redirectChain();
    check('signing in is a POST redirected to the private page', chain.length === 1 &&
      chain[0].method() === 'POST' && chain[0].response().status() === 303 && page.url().endsWith('/private.qib'),
      page.url());
    check('the private page names the user', (await text('#user')) === 'Ada Lindqvist');
    const signed = await sessionCookie();
    check('signing in gave the session a new id', signed && signed.value !== first.value);
    await page.screenshot({ path: path.join(artefacts, `${part}-private.png`) });

    // A form sent without its token, from the signed-in page itself.
    const status = await page.evaluate(async () => (await fetch('add.qib', {
      method: 'POST', body: new URLSearchParams({ name: 'Forged', job: 'x', phone: '1', dept: '1' }),
    })).status);
    check('a POST without the form token is refused with 403', status === 403, `status ${status}`);

    await navigate(page.click('button'));
    check('signing out goes to the sign-in', page.url().endsWith('/login.qib'), page.url());
    check('signing out removes the cookie', !(await sessionCookie()) ||
      (await sessionCookie()).value !== signed.value);
    await page.goto(`${url}private.qib`);
    check('after signing out the private page is closed', page.url().endsWith('/login.qib'), page.url());
    await page.goto(`${url}results.qib?name=Forged&dept=0`);
    check('the refused POST added nobody', (await text('body')).includes('No employee matches.'));
  }

  async function searchAndAdd() {

    // The search form, filled in and sent.
    let response = await page.goto(url);
    check('the directory page answers', response.status() === 200, `status ${response.status()}`);
    check('the page declares UTF-8', (response.headers()['content-type'] || '').includes('charset=utf-8'));
    check('the search form is shown', (await text('h1')) === 'Employee directory');
    await page.type('input[name=name]', 'a');
    await page.select('select[name=dept]', '1');
    await navigate(page.click('button'));
    check('the results list the match', (await text('table')).includes('Bram Okafor'));

    // An employee's page, through the link of the results.
    await navigate(page.click('a[href="detail.qib?id=2"]'));
    check('the detail page shows the employee', (await text('h1')) === 'Bram Okafor' &&
      (await text('dl')).includes('Developer'));

    // A new employee, typed into the form and sent with POST.
    await navigate(page.click('a[href="search.qib"]'));
    await navigate(page.click('a[href="add.qib"]'));
    await page.type('input[name=name]', hostileName);
    await page.type('input[name=job]', 'Tester & <b>QA</b>');
    await page.type('input[name=phone]', '555-0304');
    await page.select('select[name=dept]', '3');
    const [shown] = await navigate(page.click('button'));
    const chain = shown.request().redirectChain();
    check('the add form is sent with POST and redirected', chain.length === 1 &&
      chain[0].method() === 'POST' && chain[0].response().status() === 303);
    check('the new employee\'s page follows', /\/detail\.qib\?id=\d+$/.test(page.url()) &&
      (await text('dl')).includes('Support'), page.url());
    await page.screenshot({ path: path.join(artefacts, `${part}-added.png`) });

    // The new row in the list: a search for the Greek part of its name.
    await page.goto(url);
    await page.type('input[name=name]', 'Ζωή');
    await navigate(page.click('button'));
    const rows = await page.$$eval('table tr', (trs) => trs.slice(1).map((tr) =>
      [...tr.querySelectorAll('td')].map((td) => td.textContent)));
    await page.screenshot({ path: path.join(artefacts, `${part}-list.png`) });

    if (part === 'walk') {
      check('the new row is in the list', rows.length === 1 && rows[0][2] === 'Support', JSON.stringify(rows));
    } else {
      check('the list shows the name exactly as typed', rows.length === 1 && rows[0][0] === hostileName,
        JSON.stringify(rows));
      check('the list shows the job exactly as typed', rows.length === 1 && rows[0][1] === 'Tester & <b>QA</b>',
        JSON.stringify(rows));
      check('no markup of the name became an element', (await page.$$('table script, table b')).length === 0);
      const link = await page.$('table a');
      if (link) {
        await navigate(link.click());
        check('the detail page shows the name exactly as typed', (await text('h1')) === hostileName,
          await text('h1'));
        await page.screenshot({ path: path.join(artefacts, `${part}-detail.png`) });
      } else {
        check('the new row links to its page', false);
      }
      check('no script of the name ran', !(await page.evaluate(() => window.pwned)) && dialogs.length === 0);
    }
  }
} catch (error) {
  check('the walk went through', false, error.message);
} finally {
  await browser.close();
  fs.rmSync(profile, { recursive: true, force: true });
}
console.log(`browser ${part}: ${failed === 0 ? 'every check passed' : `${failed} failed`}`);
process.exit(failed === 0 ? 0 : 1);
