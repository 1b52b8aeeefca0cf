// The routine table and the eleven .Call entry points.
//
// The registered names are the package's interface and stay as they are;
// each entry point calls the procedure that says what it computes (two pairs
// of names are the same table). Every entry point has the form of Rcpp's exported-routine wrappers: Rcpp's
// guard (BEGIN_RCPP/END_RCPP turns any exception into an R error condition
// whose class chain starts with the exception's C++ class, hands on an
// interrupt, and resumes an R error that r_call caught), a random-number
// scope, the arguments converted from the last to the first (so that of
// several bad arguments the rightmost one's message is the one R sees), the
// procedure, and its result, which already lives in R's memory.
#include "procedures.h"
#include "work.h"

#include <R_ext/Rdynload.h>
#include <pthread.h>
#include <type_traits>

// The console streams every source writes to (Rcpp's own, shared by the
// whole library instead of one copy per source).
Rcpp::Rostream<true>& Rcpp::Rcout = Rcpp::Rcpp_cout_get();
Rcpp::Rostream<false>& Rcpp::Rcerr = Rcpp::Rcpp_cerr_get();

namespace varnex {
namespace {

const char* const not_compatible_text =
  "Not compatible with requested type: [type=%s; target=%s].";

// The values of x as an R double vector: x itself, or R's coercion of a
// logical, integer, complex or raw vector (kept alive by `keep`). Other
// types are refused as Rcpp's converters refuse them.
SEXP double_values(SEXP x, r_object& keep)
{
  switch (TYPEOF(x)) {
  case REALSXP:
    return x;
  case LGLSXP:
  case INTSXP:
  case CPLXSXP:
  case RAWSXP:
    keep = r_object::made_by([x] { return Rf_coerceVector(x, REALSXP); });
    return keep.get();
  default:
    throw Rcpp::not_compatible(not_compatible_text, Rf_type2char(TYPEOF(x)),
                               Rf_type2char(REALSXP));
  }
}

// A sample: a three-dimensional array, read in place: a view of the storage
// of the double vector, the caller's own or the coerced copy that `keep`
// holds.
sample_view sample_from(SEXP x, r_object& keep)
{
  SEXP values = double_values(x, keep);
  SEXP dims = Rf_getAttrib(values, R_DimSymbol);
  if (Rf_isNull(dims)) {
    throw Rcpp::not_compatible(not_compatible_text, Rf_type2char(NILSXP),
                               Rf_type2char(INTSXP));
  }
  if (Rf_length(dims) != 3) {
    Rcpp::stop("Error converting object to arma::Cube<T>:\n"
               "Input array must have exactly 3 dimensions.\n");
  }
  const int* d = INTEGER(dims);
  return sample_view(REAL(values), d[0], d[1], d[2]);
}

// A point: a matrix, copied.
arma::mat point_from(SEXP x)
{
  SEXP dims = Rf_getAttrib(x, R_DimSymbol);
  if (Rf_isNull(dims) || Rf_length(dims) != 2) throw Rcpp::not_a_matrix();
  r_object keep;
  SEXP values = double_values(x, keep);
  const int* d = INTEGER(dims);
  arma::mat out(d[0], d[1]);
  if (out.n_elem > 0) std::copy(REAL(values), REAL(values) + out.n_elem, out.begin());
  return out;
}

// One converted argument of type T, made in place.
template <class T> struct argument;

template <> struct argument<std::string> {
  explicit argument(SEXP x) : value(Rcpp::as<std::string>(x)) {}
  std::string value;
};

template <> struct argument<arma::mat> {
  explicit argument(SEXP x) : value(point_from(x)) {}
  arma::mat value;
};

template <> struct argument<sample_view> {
  explicit argument(SEXP x) : value(sample_from(x, keep)) {}
  r_object keep;   // declared first: constructed before `value` uses it
  sample_view value;
};

template <class P> using argument_for = argument<typename std::decay<P>::type>;

r_object as_result(r_matrix&& m) { return m.release(); }
r_object as_result(r_object&& o) { return std::move(o); }

// `result` is declared before the random-number scope, so the result stays
// protected while the scope closes.
template <class R, class P1, class P2>
SEXP call_procedure(R (*procedure)(P1, P2), SEXP s1, SEXP s2)
{
  BEGIN_RCPP
  r_object result;
  Rcpp::RNGScope rcpp_rngScope_gen;
  call_scope team;
  argument_for<P2> a2(s2);
  argument_for<P1> a1(s1);
  result = as_result(procedure(a1.value, a2.value));
  return result.get();
  END_RCPP
}

template <class R, class P1, class P2, class P3>
SEXP call_procedure(R (*procedure)(P1, P2, P3), SEXP s1, SEXP s2, SEXP s3)
{
  BEGIN_RCPP
  r_object result;
  Rcpp::RNGScope rcpp_rngScope_gen;
  call_scope team;
  argument_for<P3> a3(s3);
  argument_for<P2> a2(s2);
  argument_for<P1> a1(s1);
  result = as_result(procedure(a1.value, a2.value, a3.value));
  return result.get();
  END_RCPP
}

} // namespace
} // namespace varnex

using varnex::call_procedure;

// _Varnex_<name> calls the procedure varnex::<procedure>.
#define VARNEX_ENTRY2(name, procedure)                                   \
  extern "C" SEXP _Varnex_##name(SEXP a1, SEXP a2)                       \
  {                                                                      \
    return call_procedure(varnex::procedure, a1, a2);                    \
  }
#define VARNEX_ENTRY3(name, procedure)                                   \
  extern "C" SEXP _Varnex_##name(SEXP a1, SEXP a2, SEXP a3)              \
  {                                                                      \
    return call_procedure(varnex::procedure, a1, a2, a3);                \
  }

VARNEX_ENTRY2(pdist_intrinsic, intrinsic_table_within)
VARNEX_ENTRY2(pdist_extrinsic, extrinsic_table_within)
VARNEX_ENTRY2(convert_3toM, embedded_columns)
VARNEX_ENTRY2(cpp_equivariant, embedded_rows)
VARNEX_ENTRY2(cpp_distint, intrinsic_table_within)
VARNEX_ENTRY3(cpp_dist2int, intrinsic_table_between)
VARNEX_ENTRY2(cpp_distext, extrinsic_table_within)
VARNEX_ENTRY3(cpp_dist2ext, extrinsic_table_between)
VARNEX_ENTRY3(cpp_dispersion, tangent_vectors)
VARNEX_ENTRY2(frechet_extrinsic, extrinsic_mean)
VARNEX_ENTRY3(frechet_intrinsic, intrinsic_distances_from)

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

// The library is linked to stay mapped once loaded (Makevars), so the fork
// handler registered here remains valid for the life of the process.
extern "C" void R_init_Varnex(DllInfo* dll)
{
  R_registerRoutines(dll, NULL, routines, NULL, NULL);
  R_useDynamicSymbols(dll, FALSE);
  varnex::team_choice_at_load();
  pthread_atfork(nullptr, nullptr, varnex::one_thread_in_forked_child);
}
