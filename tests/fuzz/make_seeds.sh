#!/usr/bin/env bash
# Writes the seed inputs of every fuzz target into corpus/<target>/seed-* from the test fixtures:
# the shipped provider profiles (tbl/), the providers' documented answers
# (tests/service/engine/provider_answers/) and the pages, tables and values of the unit tests.
# Run it again after a fixture changed; inputs the fuzzers added (other names) are kept.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
corpus=$here/corpus
sep=$'\n--8<--\n'

seed() {  # seed TARGET NAME CONTENT
    mkdir -p "$corpus/$1"
    printf '%s' "$3" > "$corpus/$1/seed-$2"
}

long=$(printf 'x%.0s' $(seq 1 1100))
tables=(
    $'home\nme@example.com\ndyndns 1 28 myhome.dyndns.org - dyndns.org\nuser pass\n'
    $'\' comment\n\nfirst\n\nprov 1 0 a b c\nu p\n\' between\nsecond name\nx@y\nprov -5 4294967291 sub set dom\n\n'
    $'crlf\r\nmail\r\nprov 1 7 s p d\r\nid pw\r\n'
    "$long"$'\nmail\nprov 1 1 s p d\nu p\nafter\nm\nprov 1 1 s p d\nu p\n'
    $'cut\nmail\nprov 1 1 s p d\n'
    $'自宅のパソコン\nme@example.com\nvaluedomain 1 28 www ひみつ example.com\n\n'
    $' blank first\nmail\nprov 1 1\n\n'
)
i=0
for table in "${tables[@]}"; do
    seed zorvic_domain_table "$i" "$table"
    seed tolva_domain_table "$i" "$table"
    i=$((i + 1))
done

for profile in "$top"/tbl/*.ini; do
    name=$(basename "$profile" .ini)
    seed provider_profile "$name" "$(cat "$profile")"
    seed tolva_domain_list "$name" "$(cat "$profile")"
    record=$'home\nme@example.com\n'"$name"$' 1 28 myhome secret example.com\nuser pass\n'
    echo_page=$'HTTP/1.0 200 OK\r\n\r\n<input type="hidden" name="ip" value="198.51.100.7">\n'
    seed request_composition "$name" "$(cat "$profile")$sep$record$sep$sep$echo_page"
done
seed provider_profile login $'url=https://prov.example/nic/update?x=%s\nmethod=POST\nloginurl=https://prov.example/login?u=%s&p=%s&d=%s&%%\nloginmethod=GET\nloginreq1=sid\nloginreq2=next.cgi?\nLOGINREQ3=Token\nsuccess=good\nsuccess=ok\nurl =ignored\nreqconst= lead\n'"$long"$'\n'
seed request_composition login $'url=https://prov.example/nic/update\nmethod=POST\nreqid=h\nreqpass=p\nreqip=i\nreqemail=e\nreqdom=d\nreqconst=c=1\nloginurl=https://prov.example/login?u=%s&p=%s&d=%s\nloginmethod=GET\nloginreq1=sid\nloginreq2=next.cgi?\nsuccess=good\n'"$sep"$'home\nme@example.com\nprov 1 28 sub set dom\nuser pass\n'"$sep"$'<form>\n<input type=hidden name=sid value="Ab12">\n<a href="next.cgi?t=XY&u=1">go</a>\n'"$sep"$'<input name=ip value=10.0.0.1>\n'
seed request_composition get-query $'url=http://127.0.0.1:8080/u?a=1\nmethod=get\nreqid=h\nreqip=i\n'"$sep"$'home\n\nprov 1 0 sub\n\n'

pages=(
    $'HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n<input type="hidden" name="ip" value="198.51.100.7">\n'
    $'<input type=hidden name=ip value=1.2.3.4>\n'
    $'<input name="ip" value="5.6.7.8">\r\n'
    $'<input name="ipaddress" value="9.9.9.9"/>\n'
    $'<input name=ipaddress2 value=10.0.0.2>\n'
    $'<p>none</p>\n<input name=ipaddress value=3.3.3.3>\n<input name=ip value=4.4.4.4>\n'
    $'<input name=ip value= 8.8.8.8 x\n'
    $'<input name=ip value=1.2.3.4\rX-Injected: 1>\n'
    $'<input name=ip value=1.2\x01.3.4>\n'
    "$long"$'<input name=ip value=1.0.0.1>\n'
)
i=0
for page in "${pages[@]}"; do
    seed read_status_ip "$i" "$page"
    i=$((i + 1))
done

logins=(
    "sid$sep$sep$sep$sep$sep"$'<input name=sid value=x>\n'
    "sid${sep}next.cgi?$sep$sep$sep$sep"$'HTTP/1.0 200 OK\r\n\r\n<form>\n<input type=hidden name=sid value="Ab12">\n<a href="next.cgi?t=XY&u=1">go</a>\n'
    "go.cgi?$sep$sep$sep$sep$sep"$'<a href="go.cgi?a=1">x</a>\n<a href="go.cgi?a=2&b=3">y</a>\n<a href="x?early"><a href="go.cgi?late">\n'
    "a${sep}b$sep$sep$sep$sep"$'<input name=a value=1><input name=b value=2>\n<input name=a value=A1\rB>\n<a href="go?x=1\ry">\n'
    "Token${sep}token$sep$sep$sep$sep"$'<INPUT NAME=token VALUE=MiXeD>\n<input name=token value= >\n'
)
i=0
for login in "${logins[@]}"; do
    seed read_login_values "$i" "$login"
    i=$((i + 1))
done

for answer in "$top"/tests/service/engine/provider_answers/*/*.http; do
    provider=$(basename "$(dirname "$answer")")
    name=$provider-$(basename "$answer" .http)
    profile=$top/tbl/$provider.ini
    success=$(sed -n 's/^success=//p' "$profile" | tail -1)
    fail=$(sed -n 's/^fail=//p' "$profile" | tail -1)
    seed check_answer "$name" "$success$sep$fail$sep$(cat "$answer")"
    seed answer_header_end "$name" $'\x03\x00\x05\x00\x11\x01\x00'"$(cat "$answer")"
done
seed answer_header_end split-end $'\x02\x00\x10\x00\x12HTTP/1.0 200 OK\r\n\r\nbody'
seed answer_header_end bare-lf $'\x00HTTP/1.0 200 OK\nContent-Length: 40\n\nshort'
seed answer_header_end no-status $'\x01\x00\x01good\r\r'

entries=(
    "home${sep}me@example.com${sep}dyndns${sep}myhome.dyndns.org${sep}-${sep}dyndns.org${sep}user${sep}pass${sep}1 28${sep}/opt/tamsel/"
    "自宅 のパソコン${sep}${sep}valuedomain${sep}www${sep}ひみつ${sep}example.com${sep}${sep}${sep}-2147483648 4294967295${sep}/srv/ddns/"
    "$(printf 'n%.0s' $(seq 1 240))${sep}$(printf 'e%.0s' $(seq 1 127))${sep}prov${sep}sub${sep}set${sep}$(printf 'd%.0s' $(seq 1 127))${sep}$(printf 'u%.0s' $(seq 1 94))${sep}$(printf 'p%.0s' $(seq 1 94))${sep}0 0${sep}/b/"
    "v6${sep}me@example.com${sep}duckdns${sep}myhome${sep}-${sep}duckdns.org${sep}${sep}${sep}1 28${sep}/opt/tamsel/${sep}6"
    "both${sep}${sep}dynv6${sep}myhome${sep}token${sep}dynv6.net${sep}${sep}${sep}1 28${sep}/opt/tamsel/${sep}46"
)
i=0
for entry in "${entries[@]}"; do
    seed table_round_trip "$i" "$entry"
    i=$((i + 1))
done

values=('dword:00003840' $'dword:00000001\n' 'dword:FFFFFFFF' 'dword:0000384' 'sz:' $'sz:\r\n'
    'sz:http://127.0.0.1:8080/ip' '"/opt/tamsel/zorvic"' 'sz:"/opt/tamsel/zorvic"' 'sz:/'
    'sz:/../zorvic' "sz:/$(printf 'a%.0s' $(seq 1 252))/z" 'sz:ab' 'sz:x\0y' 'text')
i=0
for value in "${values[@]}"; do
    seed registry_value "$i" "$value"
    i=$((i + 1))
done

intervals=(' 28 ' '-5' '+0' '0' $'\t7\t' '2147483647' '-2147483648' '2147483648' '' ' ' '1 2'
    '１' '0x10' '00000000000000000000042' '+-1')
i=0
for interval in "${intervals[@]}"; do
    seed entry_interval "$i" "$interval"
    i=$((i + 1))
done

# The lookup step's JSON answers (tests/service/engine/json_path_test.cpp): path, then document.
seed json_path cloudflare-one "result[*].id$sep"'{"result":[{"id":"372e67954025e0ba6aaa6d586b9e0b59","name":"home.example.com","type":"A"}],"success":true,"errors":[],"messages":[]}'
seed json_path cloudflare-two "result[*].id$sep"'{"result":[{"id":"a"},{"id":"b"}],"success":true}'
seed json_path cloudflare-none "result[*].id$sep"'{"result":[],"success":true}'
seed json_path key-in-string "result[*].id$sep"'{"note":"{\"result\":[{\"id\":\"evil\"}]}","result":[{"id":"good"}]}'
seed json_path number "domain_record.id$sep"'{"domain_record":{"id":3352896,"type":"A"}}'
seed json_path escapes "id$sep"'{"id":"a\"b\\c\/d\u00e9\ud83d\ude00\n"}'
seed json_path deep "id$sep$(printf '[%.0s' $(seq 1 40))$(printf ']%.0s' $(seq 1 40))"
seed json_path records "records[*].id$sep"'{"records":[{"id":"2b3c","type":"AAAA","name":"home","value":"2001:db8::1"}]}'

# Templates of composed requests and hostile values (composed_request_e2e_test.cpp).
seed request_template header "Authorization: Bearer {setpassword}$sep"'t0ken'
seed request_template crlf "X-Record: {id}$sep"$'x\r\nInjected: 1'
seed request_template json-chars "Content-Type: application/json$sep"'a&b/c"d\e%f=g?h#日本'
seed request_template control "X-A: {subdomain}{type}$sep"$'\x01\x7f'
seed request_template unknown "X-A: {nothing} {id$sep"'v'
