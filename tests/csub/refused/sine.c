// CFunction sine(FLOAT) FLOAT | no C library
// sin() comes from the C library, which a routine does not have.
double sin(double);
double sine(const double *x) { return sin(*x); }
