"""The sort command end to end: input storages sorted and written out, the output storage
sorted while the script builds it, a sort large enough to page, and the sort's errors."""
from e2etool import definition, dialogue, head, lines

# Fruit records: a name and an amount on each line.
FRUIT_DEF = definition((2020, "R", -1), (2000, "R"), (31, "NAME", ",", 0, 0, "N"),
                       (20, "AMT", "EOL", 0, 0, "N"), (2001, "R"))
FRUIT_DAT = b"pear,3\r\napple,7\r\nfig,3\r\nkiwi,10\r\n"
# Output: one name and one amount a line.
NA_DEF = definition((2020, "O", -1), (2000, "O"), (31, "N", ",", 0, 0, "N"),
                    (20, "A", "EOL", 0, 0, "N"), (2001, "O"))
COPY_NA = ["while (nxt_rec(R))", "  O,SGROUP", "  N,STR = R,NAME,0", "  A,INT = R,AMT,0",
           "  O,EGROUP", "endwhile"]
# Output: one INT a line, four places wide.
V_DEF = definition((2020, "O", -1), (2000, "O"), (20, "V", "EOL", 4, 0, "N"), (2001, "O"))


def case(name, script, out_def=NA_DEF, inputs=((FRUIT_DEF, FRUIT_DAT),), dump_out="n", **kw):
    files = {"t.scr": lines(*script), "out.def": out_def}
    pairs = []
    for i, (d, f) in enumerate(inputs):
        files["in%d.def" % i] = d
        files["in%d.dat" % i] = f
        pairs.append(("in%d.def" % i, "in%d.dat" % i))
    c = dict(name=name, files=files,
             stdin=dialogue(pairs, "t.scr", "out.def", "out.dat", dump_out=dump_out))
    c.update(kw)
    return c


def fatal(name, script, message):
    return case(name, script, exit=1, console_contains=[message], missing=["out.dat"])


def record(group, *body):
    return ["%s,SGROUP" % group] + list(body) + ["%s,EGROUP" % group]


# Many records with keys that repeat, so that the second field decides often; the storages
# outgrow the default memory and page while the sort runs.
N_BIG = 6000
BIG = [((i * 7919) % 613, "n%04d" % ((i * 31) % N_BIG)) for i in range(N_BIG)]
BIG_DAT = b"".join(b"%s,%d\r\n" % (name.encode(), k) for k, name in BIG)
# Descending applies to both fields: by amount, then by name (names are unique).
BIG_OUT = b"".join(b"%s,%d\r\n" % (name.encode(), k) for k, name in sorted(BIG, reverse=True))
BIG_SCRIPT = ["sort(0,2,R,AMT,NAME)"] + COPY_NA


def big(name, **kw):
    return case(name, BIG_SCRIPT, inputs=((FRUIT_DEF, BIG_DAT),), timeout=120, **kw)


# ---- a model of the heap sort: the order it leaves and the warnings it prints ----

WARNING = b"\n*** WARNING - get_item could not find field %s in group %s"


def model_sort(records, fields, descending, group):
    """The records (dicts of field values, a field left out when missing) in the order the
    heap sort leaves them, with equal records where its steps put them, and the warnings
    that the comparisons print, in their order."""
    warnings = []

    def fetch(rec, f):
        if f not in rec:
            warnings.append(WARNING % (f.encode(), group.encode()))
        return rec.get(f)

    def compare(a, b):
        for f in fields:
            va, vb = fetch(a, f), fetch(b, f)
            if va is None or vb is None:
                r = 0 if va is None and vb is None else -1 if va is None else 1
            else:
                r = (va > vb) - (va < vb)
            if r:
                return r
        return 0

    def order(a, b):
        c = compare(a, b)
        return -c if descending else c

    n = len(records)
    p = [None] + [None] * n
    p[1] = records[0]
    for k in range(2, n + 1):
        p[0] = records[k - 1]
        j = k
        while j > 1 and order(p[0], p[j // 2]) >= 0:
            p[j] = p[j // 2]
            j //= 2
        p[j] = p[0]
    for k in range(n, 1, -1):
        p[k], p[0], p[1] = p[1], p[k], p[k]
        j, m = 1, 2
        if k > 3 and order(p[3], p[2]) > 0:
            m = 3
        while m <= k - 1:
            if order(p[m], p[0]) < 0:
                break
            p[j] = p[m]
            j, m = m, 2 * m
            if m + 1 < k and order(p[m + 1], p[m]) > 0:
                m += 1
        p[j] = p[0]
    return p[1:], warnings


# Records in the output storage with two sort fields of few values (many equal records,
# which keep apart by their number I) and now and then a field left out.
MIXED = []
for i in range(60):
    rec = {"I": i}
    if i % 7 != 3:
        rec["V"] = (i * 37) % 5
    if i % 5 != 1:
        rec["W"] = (i * 11) % 3
    MIXED.append(rec)


def mixed_case(name, direction):
    fields = ["V", "W"]
    order, warnings = model_sort(MIXED, fields, direction >= 2, "O")
    script = []
    for rec in MIXED:
        script += record("O", *["%s,INT = %d" % (f, rec[f]) for f in ("V", "W", "I") if f in rec])
    script.append("sort(9,%d,O,%s)" % (direction, ",".join(fields)))
    want = b"".join(b"%4d\r\n" % rec["I"] for rec in order)
    blob = b"".join(warnings)

    def check(d, console):
        got = console.count(WARNING[:30])
        if got != len(warnings) or blob not in console:
            return "%d warnings, expected the model's %d in its order" % (got, len(warnings))
        return None

    return case(name, script, out_def=definition((2020, "O", -1), (2000, "O"),
                                                 (20, "I", "EOL", 4, 0, "N"), (2001, "O")),
                outputs={"out.dat": want}, check=check, exit=0)


CASES = [
    # Equal records end where the heap's steps put them, and every comparison with a record
    # that lacks a sort field warns, in the order of the comparisons.
    mixed_case("equal_records_and_missing_fields_ascending", 1),
    mixed_case("equal_records_and_missing_fields_descending", 2),
    # Descending by amount, and among equal amounts descending by name; then written out.
    case("input_sorted_by_two_fields_and_written",
         ["sort(0,2,R,AMT,NAME)"] + COPY_NA,
         outputs={"out.dat": b"kiwi,10\r\napple,7\r\npear,3\r\nfig,3\r\n"}),
    case("input_sorted_by_name",
         ["sort(0,1,R,NAME)"] + COPY_NA,
         outputs={"out.dat": b"apple,7\r\nfig,3\r\nkiwi,10\r\npear,3\r\n"}),
    # The second input storage, sorted and then chosen; the first one stays as read.
    case("second_input_sorted_then_chosen",
         ["sort(1,1,R,AMT,NAME)", "swap_input(1)"] + COPY_NA + ["swap_input(0)"] + COPY_NA,
         inputs=((FRUIT_DEF, b"plum,1\r\n"), (FRUIT_DEF, FRUIT_DAT)),
         outputs={"out.dat": b"fig,3\r\npear,3\r\napple,7\r\nkiwi,10\r\nplum,1\r\n"}),
    # The output storage sorted half way: the record appended afterwards follows the sorted
    # ones, and so does the end item of the run.
    case("output_storage_sorted_then_appended",
         record("O", "V,INT = 5") + record("O", "V,INT = 3") + record("O", "V,INT = 9")
         + ["sort(9,1,O,V)"] + record("O", "V,INT = 1"),
         out_def=V_DEF, outputs={"out.dat": b"   3\r\n   5\r\n   9\r\n   1\r\n"}),
    # A record without the sort field sorts first; the lookup warns, the run goes on.
    case("record_without_sort_field_sorts_first",
         record("O", "V,INT = 5") + record("O", "W,INT = 1") + record("O", "V,INT = 3")
         + ["sort(9,1,O,V)"],
         out_def=definition((20, "W", "EOL", 0, 0, "N")), dump_out="y",
         console_contains=[b"\n*** WARNING - get_item could not find field V in group O",
                           head(0, 1, 2000, "O") + b"START GROUP", head(0, 2, 20, "W") + b"1",
                           head(0, 5, 20, "V") + b"3", head(0, 8, 20, "V") + b"5",
                           head(0, 10, 91, "END IS") + b"END IS\n"]),
    # Thousands of records, paging, and beside it the same run in a memory that never pages.
    big("thousands_of_records_while_paging", outputs={"out.dat": BIG_OUT}),
    big("thousands_of_records_in_memory", bin="bigmem", outputs={"out.dat": BIG_OUT}),
    # One record of the group is in order already: the storage stays as it is and the
    # script goes on, for an input storage and for the output storage alike.
    case("one_input_record_goes_on", ["sort(0,2,R,AMT,NAME)"] + COPY_NA,
         inputs=((FRUIT_DEF, b"pear,3\r\n"),), outputs={"out.dat": b"pear,3\r\n"}, exit=0),
    case("one_output_record_goes_on",
         ["h,INT = 7"] + record("O", "V,INT = 5") + ["sort(9,1,O,V)"] + record("O", "V,INT = 1"),
         out_def=V_DEF, outputs={"out.dat": b"   5\r\n   1\r\n"}, exit=0),
    # Errors end the run before the output phase.
    fatal("storage_without_data", ["sort(4,1,R,AMT)"], b"\n*** ERROR - sort storage 4 holds no data"),
    fatal("storage_number_out_of_range", ["sort(12,1,R,AMT)"],
          b"\n*** ERROR - sort storage must be 0 to 9"),
    fatal("field_name_too_long", ["sort(0,1,R,AMOUNT_TOTAL)"],
          b"\n*** ERROR - sort field name longer than 10 characters"),
    fatal("blank_before_group_finds_no_record", ["sort(0,1, R,AMT)"],
          b"\n*** ERROR - less than 2 records to sort"),
    fatal("misspelled_group_finds_no_record", ["sort(0,1,REC,AMT)"],
          b"\n*** ERROR - less than 2 records to sort"),
]
