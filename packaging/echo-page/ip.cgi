#!/bin/sh
# An address-echo page for zorvic as a CGI script, for any web server that runs CGI scripts
# (for example Apache with mod_cgi: /usr/lib/cgi-bin/ip.cgi). It answers with the caller's
# address in a form field named "ip", the form zorvic reads. The address comes from the web
# server; anything but the characters of an IPv4 or IPv6 address is refused, so nothing from
# outside reaches the page unchecked.
addr=${REMOTE_ADDR-}
case $addr in
    '' | *[!0-9A-Fa-f:.]*)
        printf 'Status: 500 Internal Server Error\r\nContent-Type: text/plain\r\n\r\nno caller address\n'
        exit 0
        ;;
esac
printf 'Content-Type: text/html\r\nCache-Control: no-store\r\n\r\n'
printf '<input type="hidden" name="ip" value="%s">\n' "$addr"
