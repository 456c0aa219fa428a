# Regular-expression matching against whole records and fields.
/GET \/(alpha|beta)\// { hits++ }
$2 ~ /host[0-4]7/ { hosts++ }
END { print hits, hosts }
