// The length of a vector, in double precision: CFunction hypot(FLOAT, FLOAT) FLOAT
double hypot(const double *x, const double *y) { return __builtin_sqrt(*x * *x + *y * *y); }
