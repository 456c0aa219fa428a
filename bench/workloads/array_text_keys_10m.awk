# Ten million text subscripts of four to nine bytes (bytes per element; compare array_string_keys).
BEGIN { for (i = 0; i < 10000000; i++) a["k" int(i / 10000) "_" i % 10000] = 1; print length(a) }
