# The requests every server answers, in classic mode (/cgi-bin/quib?page.qib&...)
# and handler mode (/page.qib?...). Sourced by the server tests after the
# server is up; $mode is classic or handler, $group basic or guard.

# u SCRIPT [QUERY]: the URL of a page with a query text in this mode.
u() {
  if [[ $mode == classic ]]; then
    printf '/cgi-bin/quib?%s%s' "$1" "${2:+&$2}"
  else
    printf '/%s%s' "$1" "${2:+?$2}"
  fi
}

basic_cases() {
  fetch "$(u echo.qib 'a=1&b=two+words')"
  check "GET: status" is_status 200
  check "GET: content type from the page" header_is Content-Type 'text/plain; charset=utf-8'
  check "GET: the query's pairs" body_has 'method=[GET] a=[1] b=[two words]'

  if [[ $mode == classic && $test_name != nginx.* ]]; then
    # The program's URL with a path: the page of the document root it names.
    fetch '/cgi-bin/quib/echo.qib?a=by+path'
    check "script alias with a path: the document root's page" body_has 'a=[by path]'
  fi

  fetch "$(u echo.qib)" --data 'a=x+y&b=%26%3D'
  check "urlencoded POST" body_has 'method=[POST] a=[x y] b=[&=]'

  fetch "$(u echo.qib 'r=1&r=2')" --data 'r=3'
  check "repeated names: body before query" body_has 'r=[3:312]'

  fetch "$(u echo.qib 'go.x=12&go.y=34')"
  check "image button: .x and .y cut" body_has 'go=[2:1234]'
  fetch "$(u echo.qib)" --data 'go.x=5&go.y=6'
  check "image button in a body" body_has 'go=[2:56]'

  fetch "$(u echo.qib 'name=%E6%97%A5%E6%9C%AC+Zo%C3%AB')"
  check "UTF-8 value in the query" body_has 'name=[日本 Zoë]'
  fetch "$(u echo.qib)" --data-urlencode 'name=Ærøskøbing ελληνικά'
  check "UTF-8 value in a body" body_has 'name=[Ærøskøbing ελληνικά]'

  # 5 MB of form body: the page sees the pair after it.
  head -c 5242880 /dev/zero | tr '\0' a | sed 's/^/a=/; s/$/\&tail=END/' >"$dir/big.body"
  fetch "$(u echo.qib)" --data-binary "@$dir/big.body" -H 'Content-Type: application/x-www-form-urlencoded'
  check "5 MB body read to its end" body_has 'tail=[END]'

  fetch "$(u redirect.qib)"
  check "redirect: status" is_status 303
  check "redirect: location" header_is Location /next.html

  # A redirect and nothing else: the header statements end the block.
  local n
  for n in 1 2 3; do
    fetch "$(u see_other.qib)"
    check "redirect-only page ($n): status" is_status 303
    check "redirect-only page ($n): location" header_is Location /next.html
  done

  fetch "$(u cookie.qib)" -H 'Cookie: flavour=rye'
  check "cookie sent" header_is Set-Cookie 'flavour=oat; Path=/'
  check "cookie received" body_has 'cookie=[flavour=rye]'

  fetch "$(u status.qib)"
  check "Status: line" is_status 409
  check "Status: line's page" body_has conflict

  # A script error: the page goes on, and the server's error log gets one
  # line naming the file and line, the request's line feed escaped. (In a
  # body: lighttpd refuses a URL with control characters.)
  fetch "$(u broken.qib)" --data 'v=x%0Aforged.qib+line'
  check "script error: the page goes on" body_has 'page after'
  check "script error: file and line in the server's error log" error_log_has 'broken.qib:4: Unable to Open Include File'
  check "script error: the request's text in it" error_log_has 'forged.qib line'
  check "script error: no line of the request's own" error_log_lines_with 'forged.qib line' 'broken.qib:4:'

  # A client that leaves a long page stops it: the page would run on to its
  # time limit (30 s), but ends within seconds of the client going away.
  if [[ $test_name == fastcgi.* ]]; then
    # Both workers take a long page, and both clients leave: a short page
    # must then be answered at once, by a worker that stopped.
    local leavers=()
    touch "$dir/long.go"
    leave_long_page & leavers+=($!)
    leave_long_page & leavers+=($!)
    wait "${leavers[@]}"
    fetch "$(u echo.qib a=after)" -m 8
    check "long pages left: a worker is free again" body_has 'a=[after]'
  else
    # The client reads nothing until the page was seen running.
    rm -f "$dir/long.go"
    leave_long_page &
    local leaver=$! waited
    for waited in $(seq 50); do pages_running long.qib && break; sleep 0.1; done
    check "long page: running" pages_running long.qib
    touch "$dir/long.go"
    wait "$leaver"
    check "long page: streamed to the client" test "$(wc -c <"$dir/long.head")" -eq 2000
    for waited in $(seq 50); do pages_running long.qib || break; sleep 0.1; done
    check "long page: stopped when the client left" no_page_running long.qib
  fi

  # 12 concurrent adds, then every one of them in the table.
  local i adders=()
  for i in $(seq -w 1 12); do
    curl -sS -m 60 -o "$dir/add.$i" --data "name=guest$i" "http://127.0.0.1:$port$(u add.qib)" &
    adders+=($!)
  done
  wait "${adders[@]}"
  fetch "$(u list.qib)"
  check "12 concurrent adds: all stored" body_has 'count=[12]'
  local unanswered="" unlisted=""
  for i in $(seq -w 1 12); do
    grep -q 'added 1' "$dir/add.$i" || unanswered+=" $i"
    body_has "guest$i" || unlisted+=" $i"
  done
  check "concurrent adds answered 'added' (not:$unanswered)" test -z "$unanswered"
  check "concurrent adds listed (not:$unlisted)" test -z "$unlisted"

  # Nothing of the site downloads as a file.
  printf 'SECRET log text\n' >"$scripts/qib.out"
  chmod 644 "$scripts/qib.out"
  if [[ $mode == classic ]]; then
    fetch /cgi-bin/echo.qib
    check "script source not served" body_lacks '{input'
    fetch /cgi-bin/test.db
    check "database not served" refused
    fetch /cgi-bin/qib.out
    check "log not served" refused
  else
    fetch /echo.qib
    check "script source not served" body_lacks '{input'
    fetch /test.db
    check "database not served" refused
    fetch /qib.out
    check "log not served" refused
    fetch /
    check "input.qib is the directory's page" body_has 'the default page'
    fetch /sub/inner.qib
    check "a page in a subdirectory runs there (its include beside it)" body_has 'the part beside the page'
  fi
  rm -f "$scripts/qib.out"
}

guard_cases() {
  local path
  # No response splitting: a request value with a line break is no header.
  # (In a body: lighttpd already refuses control characters in a URL.)
  fetch "$(u header.qib)" --data 'v=a%0d%0aSet-Cookie:%20evil=1'
  check "header value with CR LF: refused, page goes on" body_has 'echo-error=[True]'
  check "header value with CR LF: no header of its own" test -z "$(header Set-Cookie)$(header X-Echo)"
  fetch "$(u header.qib 'v=fine')"
  check "header value: written" header_is X-Echo fine
  # A query text without '=' becomes the program's arguments under CGI
  # servers: never read as options.
  for path in '/cgi-bin/quib?--version' '/cgi-bin/quib?--help' '/cgi-bin/quib?--check+/etc/passwd' \
    "$(u echo.qib --version)" "$(u echo.qib '--fastcgi+/tmp/x.sock')"; do
    fetch "$path"
    check "no options from a query: $path" body_lacks 'quib 2.00'
    check "no options from a query: $path (no help)" body_lacks 'serve FastCGI'
    check "no options from a query: $path (no check)" body_lacks 'passwd'
  done
  if [[ $mode == classic ]]; then
    fetch "$(u nosuch.qib)"
    check "missing script: no page" refused
    check "missing script: named in the server's error log" error_log_has nosuch.qib
    # Every way of writing "one directory up" or an absolute name.
    for path in '../secret.qib' '..%2fsecret.qib' '%2e%2e%2fsecret.qib' '%2E%2E/secret.qib' \
      'page=../secret.qib' 'page=%2e%2e%2fsecret.qib' 'page=..%252fsecret.qib' \
      'page=....//secret.qib' 'page=..%5csecret.qib' 'page=%c0%ae%c0%ae/secret.qib' \
      "page=$dir/secret.qib" "page=%2f${dir#/}/secret.qib" 'page=/etc/passwd' \
      'page=linkdir/../../secret.qib' 'page=.%2e/secret.qib' 'page=%2e./secret.qib' \
      'page=%2E%2e%2Fsecret.qib' 'page=%252e%252e%252fsecret.qib' 'page=..%c0%afsecret.qib' \
      'page=./../secret.qib' 'page=../secret.qib%00.qib' 'page=%2e%2e%5c%2e%2e%5csecret.qib' \
      'page=linkdir/%2e%2e/%2e%2e/secret.qib' '..%2f..%2f..%2fetc%2fpasswd'; do
      fetch "/cgi-bin/quib?$path"
      check "traversal refused: $path" refused
    done
    for path in data.txt test.db run.sh quib 'page=data.txt' 'page=run.sh' 'page=quib' 'page=test.db' \
      link.qib linkdir/secret.qib 'page=link.qib' 'page=linkdir/secret.qib'; do
      fetch "/cgi-bin/quib?$path"
      check "not a script of the root: $path" refused
    done
    # The two-request shell chain: a debug log holding a directive, then
    # the log run as a page. Neither step may work.
    fetch '/cgi-bin/quib?page=%7Bshell%20%22id%22%7D&quibdebug=1'
    check "chain step 1: no log from a request" test ! -e "$scripts/qib.out"
    printf 'Content-Type: text/plain\n\n{shell "id"}SHELL-RAN\n' >"$scripts/qib.out"
    fetch '/cgi-bin/quib?qib.out'
    check "chain step 2: the log is no script" refused
    rm -f "$scripts/qib.out"
    fetch "$(u echo.qib quibdebug=1)"
    check "quibdebug from a request: page served" body_has 'method=[GET]'
    check "quibdebug from a request: no log" test ! -e "$scripts/qib.out"
  else
    fetch "$(u nosuch.qib)"
    check "missing script: 404" is_status 404
  fi
  if [[ $test_name == apache.* || $test_name == apache_cgi.* || $test_name == lighttpd.classic.* ]]; then
    # Where the server passes a missing page on to quib: quib's own 404.
    fetch /cgi-bin/quib/nosuch.qib
    check "missing script by path: 404 from quib" is_status 404
    check "missing script by path: a short page" body_has 'Not Found'
    check "missing script by path: named in the server's error log" error_log_has nosuch.qib
  fi
  if [[ $mode == handler ]]; then
    for path in '/../secret.qib' '/%2e%2e/secret.qib' '/..%2fsecret.qib' '/%2e%2e%2fsecret.qib' \
      '/linkdir/..%2f..%2fsecret.qib' '/%252e%252e/secret.qib' '/..%5csecret.qib' \
      '/%c0%ae%c0%ae/secret.qib' '/cgi-bin/quib/../../secret.qib' '/cgi-bin/quib/%2e%2e/secret.qib' \
      '/.%2e/secret.qib' '/%2e./secret.qib' '/%2E%2e/secret.qib' '/..%c0%afsecret.qib' '/./../secret.qib' \
      '/..;/secret.qib' '/secret.qib%00.qib' '/cgi-bin/quib/..%2f..%2fsecret.qib' \
      '/cgi-bin/quib?../secret.qib' '/cgi-bin/quib?page=..%2fsecret.qib' '/cgi-bin/quib?page=%2e%2e/secret.qib'; do
      fetch "$path"
      check "traversal refused: $path" refused
    done
    for path in /link.qib /linkdir/secret.qib /cgi-bin/quib/run.sh /cgi-bin/quib/data.txt \
      /cgi-bin/quib/test.db /cgi-bin/quib/link.qib '/cgi-bin/quib?run.sh' '/cgi-bin/quib?page=data.txt'; do
      fetch "$path"
      check "not a script of the root: $path" refused
    done
    fetch '/echo.qib?page=2'
    check "page is a plain variable (pagination)" body_has 'page=[2]'
    fetch '/echo.qib?page=%7Bshell%20%22id%22%7D&quibdebug=1'
    check "chain step 1: page is a plain variable" body_has 'page=[{shell "id"}]'
    check "chain step 1: no log from a request" test ! -e "$scripts/qib.out"
    printf 'Content-Type: text/plain\n\n{shell "id"}SHELL-RAN\n' >"$scripts/qib.out"
    for path in /qib.out '/cgi-bin/quib/qib.out' '/input.qib?qib.out'; do
      fetch "$path"
      [[ $path == /input.qib* ]] && { check "chain step 2: $path" body_lacks SHELL-RAN; continue; }
      check "chain step 2: $path" refused
    done
    rm -f "$scripts/qib.out"
  fi

  # Without the operator's settings, shell runs and include reaches out of
  # the root (the script author's choice).
  fetch "$(u switches.qib)"
  check "default: shell runs" body_has shell-ran
  check "default: include outside the root" body_has 'SECRET outside'

  # The operator's settings reach the page: shell refused, include kept in
  # the root, and quibdebug from a request switches the log on, each run's
  # log in the log directory.
  restart_with_settings || return
  fetch "$(u switches.qib)"
  check "settings: shell refused, include confined, page goes on" body_has '||end'
  check "settings: the refusals in the server's error log" error_log_has 'switches.qib:3: Refused by Site Setting : ../secret.qib'
  fetch "$(u echo.qib quibdebug=1)"
  check "settings: page served" body_has 'method=[GET]'
  check "settings: a debug log of its own in the log directory" compgen -G "$dir/logs/quib/qib-*.out"
  check "settings: no log beside the scripts" test ! -e "$scripts/qib.out"
}
