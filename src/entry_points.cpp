// The routine table and the eleven .Call entry points.
//
// Every entry point has the form of Rcpp's exported-routine wrappers: Rcpp's
// guard (BEGIN_RCPP/END_RCPP turns any exception into an R error condition
// whose class chain starts with the exception's C++ class), a random-number
// scope, the arguments converted from the last to the first (so that of
// several bad arguments the rightmost one's message is the one R sees), the
// procedure, and Rcpp::wrap of its result.
#include "procedures.h"

#include <R_ext/Rdynload.h>
#include <type_traits>

// The console streams every source writes to (Rcpp's own, shared by the
// whole library instead of one copy per source).
Rcpp::Rostream<true>& Rcpp::Rcout = Rcpp::Rcpp_cout_get();
Rcpp::Rostream<false>& Rcpp::Rcerr = Rcpp::Rcpp_cerr_get();

namespace {

// Argument converters. `keep` receives the R object, if any, that must stay
// protected while the converted value is in use.

// A manifold name: a character vector of length 1.
void from_r(SEXP x, std::string& out, Rcpp::RObject&)
{
  out = Rcpp::as<std::string>(x);
}

// A point: a matrix, copied (integer, logical, complex or raw input coerced).
void from_r(SEXP x, arma::mat& out, Rcpp::RObject&)
{
  out = Rcpp::as<arma::mat>(x);
}

// A sample: a three-dimensional array, read in place. The cube is laid over
// the storage of the double vector: the caller's own, or the coerced copy of
// integer, logical, complex or raw input, which `keep` holds protected.
void from_r(SEXP x, arma::cube& out, Rcpp::RObject& keep)
{
  Rcpp::NumericVector values(x);
  keep = values;
  Rcpp::IntegerVector dims = values.attr("dim");
  if (dims.size() != 3) {
    Rcpp::stop("Error converting object to arma::Cube<T>:\n"
               "Input array must have exactly 3 dimensions.\n");
  }
  const bool copy_values = false, strict = true;
  out = arma::cube(values.begin(), dims[0], dims[1], dims[2], copy_values,
                   strict);
}

template <class P> using value_of = typename std::decay<P>::type;

template <class R, class P1, class P2>
SEXP call_procedure(R (*procedure)(P1, P2), SEXP s1, SEXP s2)
{
  BEGIN_RCPP
  Rcpp::RObject rcpp_result_gen;
  Rcpp::RNGScope rcpp_rngScope_gen;
  Rcpp::RObject keep1, keep2;
  value_of<P1> a1;
  value_of<P2> a2;
  from_r(s2, a2, keep2);
  from_r(s1, a1, keep1);
  rcpp_result_gen = Rcpp::wrap(procedure(a1, a2));
  return rcpp_result_gen;
  END_RCPP
}

template <class R, class P1, class P2, class P3>
SEXP call_procedure(R (*procedure)(P1, P2, P3), SEXP s1, SEXP s2, SEXP s3)
{
  BEGIN_RCPP
  Rcpp::RObject rcpp_result_gen;
  Rcpp::RNGScope rcpp_rngScope_gen;
  Rcpp::RObject keep1, keep2, keep3;
  value_of<P1> a1;
  value_of<P2> a2;
  value_of<P3> a3;
  from_r(s3, a3, keep3);
  from_r(s2, a2, keep2);
  from_r(s1, a1, keep1);
  rcpp_result_gen = Rcpp::wrap(procedure(a1, a2, a3));
  return rcpp_result_gen;
  END_RCPP
}

} // namespace

#define VARNEX_ENTRY2(name)                                              \
  extern "C" SEXP _Varnex_##name(SEXP a1, SEXP a2)                       \
  {                                                                      \
    return call_procedure(name, a1, a2);                                 \
  }
#define VARNEX_ENTRY3(name)                                              \
  extern "C" SEXP _Varnex_##name(SEXP a1, SEXP a2, SEXP a3)              \
  {                                                                      \
    return call_procedure(name, a1, a2, a3);                             \
  }

VARNEX_ENTRY2(pdist_intrinsic)
VARNEX_ENTRY2(pdist_extrinsic)
VARNEX_ENTRY2(convert_3toM)
VARNEX_ENTRY2(cpp_equivariant)
VARNEX_ENTRY2(cpp_distint)
VARNEX_ENTRY3(cpp_dist2int)
VARNEX_ENTRY2(cpp_distext)
VARNEX_ENTRY3(cpp_dist2ext)
VARNEX_ENTRY3(cpp_dispersion)
VARNEX_ENTRY2(frechet_extrinsic)
VARNEX_ENTRY3(frechet_intrinsic)

#define VARNEX_ROUTINE(name, nargs) \
  { "_Varnex_" #name, (DL_FUNC) &_Varnex_##name, nargs }

static const R_CallMethodDef routines[] = {
  VARNEX_ROUTINE(pdist_intrinsic, 2),
  VARNEX_ROUTINE(pdist_extrinsic, 2),
  VARNEX_ROUTINE(convert_3toM, 2),
  VARNEX_ROUTINE(cpp_equivariant, 2),
  VARNEX_ROUTINE(cpp_distint, 2),
  VARNEX_ROUTINE(cpp_dist2int, 3),
  VARNEX_ROUTINE(cpp_distext, 2),
  VARNEX_ROUTINE(cpp_dist2ext, 3),
  VARNEX_ROUTINE(cpp_dispersion, 3),
  VARNEX_ROUTINE(frechet_extrinsic, 2),
  VARNEX_ROUTINE(frechet_intrinsic, 3),
  { NULL, NULL, 0 }
};

extern "C" void R_init_Varnex(DllInfo* dll)
{
  R_registerRoutines(dll, NULL, routines, NULL, NULL);
  R_useDynamicSymbols(dll, FALSE);
}
