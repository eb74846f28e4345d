// The unit conversions: one-operand functions with a DOUBLE result.
//
// Each factor is the double that its decimal denotes, used exactly as written; every
// formula is evaluated in the order it is written, so that the bits of a result are the
// same on every machine.

#include <cmath>

#include "expr/operators.h"

namespace {

constexpr double DEGREES_PER_RADIAN = 57.2957795131;
constexpr double YARDS_PER_METRE = 1.0936329834; // not the reciprocal of the next
constexpr double METRES_PER_YARD = 0.914401829;
constexpr double CM_PER_INCH = 2.54;
constexpr double GALLONS_PER_LITRE = 0.264172052;
constexpr double LITRES_PER_GALLON = 3.785411784;
constexpr double POUNDS_PER_KG = 2.20462262185;
constexpr double KG_PER_POUND = 0.45359237;
constexpr double FULL_CIRCLE = 360.0;
constexpr double HUNDRED = 100.0;
constexpr double SIX_TENTHS = 0.6;
constexpr double ONE_HALF = 0.5;
constexpr double ONE_HUNDREDTH = 0.01;
constexpr double THIRTY_SIX_HUNDREDTHS = 0.36;
constexpr double MINUTES_FACTOR = 1.66666666667; // slightly above 5/3
constexpr double SECONDS_FACTOR = 2.77777777779; // slightly above 25/9

int convert(const expr_value* a, expr_value* r, double (*f)(double)) {
    if (!type_is_number(a->type)) return 0;
    expr_value v{};
    v.type = T_DOUBLE;
    set_f64(v.v, f(numeric_as_double(*a)));
    *r = v;
    return 1;
}

} // namespace

// Decimal degrees to the packed form D.MMSSss (degrees, two digits of minutes, two of
// seconds, then fractions of a second). The degrees are reduced modulo 360.
double dectodms(double x) {
    double d = std::floor(x);
    const double f = x - d;
    d = std::fmod(d, FULL_CIRCLE);
    const double y = HUNDRED * f;
    const double m = std::floor(y);  // the first two decimals of the degrees
    const double rest = y - m;       // what lies below them
    const double a = SIX_TENTHS * m; // those hundredths of a degree in minutes
    const double b = std::floor(a);  // the whole minutes
    // The seconds that the fraction of a minute in a stands for, to the nearest second.
    const double c = std::floor((a - b) * SIX_TENTHS * HUNDRED + ONE_HALF);
    return d + ONE_HUNDREDTH * b +
           (c * ONE_HUNDREDTH + rest * THIRTY_SIX_HUNDREDTHS) * ONE_HUNDREDTH;
}

// The packed form D.MMSSss back to decimal degrees; the degrees are kept as they are.
double dmstodec(double x) {
    const double d = std::floor(x);
    const double y = (x - d) * HUNDRED;
    const double m = std::floor(y); // the minutes
    const double s = y - m;         // the seconds divided by 100
    return (MINUTES_FACTOR * m + SECONDS_FACTOR * s) * ONE_HUNDREDTH + d;
}

int op_dtor(const expr_value* a, expr_value* r) {
    return convert(a, r, [](double x) { return x / DEGREES_PER_RADIAN; });
}
int op_rtod(const expr_value* a, expr_value* r) {
    return convert(a, r, [](double x) { return x * DEGREES_PER_RADIAN; });
}
int op_mtoy(const expr_value* a, expr_value* r) {
    return convert(a, r, [](double x) { return x * YARDS_PER_METRE; });
}
int op_ytom(const expr_value* a, expr_value* r) {
    return convert(a, r, [](double x) { return x * METRES_PER_YARD; });
}
int op_ctoi(const expr_value* a, expr_value* r) {
    return convert(a, r, [](double x) { return x / CM_PER_INCH; });
}
int op_itoc(const expr_value* a, expr_value* r) {
    return convert(a, r, [](double x) { return x * CM_PER_INCH; });
}
int op_ltog(const expr_value* a, expr_value* r) {
    return convert(a, r, [](double x) { return x * GALLONS_PER_LITRE; });
}
int op_gtol(const expr_value* a, expr_value* r) {
    return convert(a, r, [](double x) { return x * LITRES_PER_GALLON; });
}
int op_ktop(const expr_value* a, expr_value* r) {
    return convert(a, r, [](double x) { return x * POUNDS_PER_KG; });
}
int op_ptok(const expr_value* a, expr_value* r) {
    return convert(a, r, [](double x) { return x * KG_PER_POUND; });
}
int op_dectodms(const expr_value* a, expr_value* r) {
    return convert(a, r, dectodms);
}
int op_dmstodec(const expr_value* a, expr_value* r) {
    return convert(a, r, dmstodec);
}
