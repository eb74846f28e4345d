# The w7 job in gawk: fixed-width fields, the deleted records left out, the blanks after
# each text taken off with sub().
BEGIN { FIELDWIDTHS = "1 20 16 24 6" }
$1 == "*" { next }
{
    name = $2; city = $3; note = $4
    sub(/ +$/, "", name)
    sub(/ +$/, "", city)
    sub(/ +$/, "", note)
    printf "%s,%s,%s,%d\n", name, city, note, $5
}
