// The floor of the CSV workload: what a programmer would write by hand for this one job.
//
// Reads lines "name,amount" ending in CR LF and writes for each the name left-justified in
// 10 places and twice the amount in 8 places with 2 decimals, then CR LF. The amount is
// taken as a single-precision number and doubled in double precision, as the translation
// does, so that the two give the same bytes. One pass: the whole input is read at once,
// every line is formatted into one output buffer, and that buffer is written at once.
//
// Use: floor_csv INPUT OUTPUT
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

static bool read_all(const char* path, std::string& data) {
    std::FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    char buf[1 << 16];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        data.append(buf, n);
    std::fclose(f);
    return true;
}

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "use: floor_csv INPUT OUTPUT\n");
        return 2;
    }
    std::string in;
    if (!read_all(argv[1], in)) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    std::string out;
    out.reserve(in.size() * 2);
    const char* p = in.c_str(); // NUL-terminated, so strtof stops at the end
    const char* end = p + in.size();
    char line[640];
    while (p < end) {
        const char* comma = static_cast<const char*>(std::memchr(p, ',', end - p));
        if (!comma) break;
        std::string_view name(p, comma - p);
        p = comma + 1;
        char* after;
        float amount = std::strtof(p, &after);
        p = after;
        while (p < end && *p != '\r' && *p != '\n')
            ++p;
        if (p == end) break; // a last line without its line end is not a record
        while (p < end && (*p == '\r' || *p == '\n'))
            ++p;
        int n = std::snprintf(line, sizeof line, "%-10.*s%8.2f\r\n", static_cast<int>(name.size()),
                              name.data(), static_cast<double>(amount) * 2);
        if (n > 0) out.append(line, static_cast<size_t>(n) < sizeof line ? n : sizeof line - 1);
    }
    std::FILE* f = std::fopen(argv[2], "wb");
    if (!f || std::fwrite(out.data(), 1, out.size(), f) != out.size() || std::fclose(f) != 0) {
        std::fprintf(stderr, "cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
