// Placeholder until the evaluator lands.
#include "expr/expr.h"

int eval_expression(int16_t*, expr_value*, const char*) { return 0; }
