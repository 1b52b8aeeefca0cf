// Progress bars of long runs (work.h), through cli's C interface. Whether a
// bar is wanted is decided here and nowhere else, from the option users set,
// Varnex.progress: TRUE always, FALSE never, and by default (unset) in
// interactive sessions outside knitting (option knitr.in.progress) and
// testthat's runs (TESTTHAT=true). cli shows the bar once the run has lasted
// two seconds (its option cli.progress_show_after) and updates it at most a
// few times a second (CLI_SHOULD_TICK). cli's C interface finds its
// functions only once cli's namespace is loaded: the package's NAMESPACE
// imports from cli, so that loading Varnex loads it.
#include "work.h"

#include <cli/progress.h>

#include <cstdlib>
#include <string>

namespace varnex {

namespace {

bool is_flag(SEXP x, int value)
{
  return TYPEOF(x) == LGLSXP && Rf_length(x) == 1 && LOGICAL(x)[0] == value;
}

// Whether the user's options and the session want a bar.
bool progress_wanted()
{
  SEXP asked = Rf_GetOption1(Rf_install("Varnex.progress"));
  if (is_flag(asked, TRUE)) return true;
  if (asked != R_NilValue) return false;
  if (is_flag(Rf_GetOption1(Rf_install("knitr.in.progress")), TRUE)) return false;
  const char* testthat = std::getenv("TESTTHAT");
  if (testthat != nullptr && std::string(testthat) == "true") return false;
  SEXP session = r_call([] {
    SEXP call = PROTECT(Rf_lang1(Rf_install("interactive")));
    SEXP value = Rf_eval(call, R_BaseEnv);
    UNPROTECT(1);
    return value;
  });
  return is_flag(session, TRUE);
}

} // namespace

void progress_bar::start(double total)
{
  if (!progress_wanted()) return;
  bar_ = r_object::made_by([&] { return cli_progress_bar(total, R_NilValue); });
  active_ = true;
}

void progress_bar::update(double done)
{
  if (!active_ || !CLI_SHOULD_TICK) return;
  r_call([&] {
    cli_progress_set(bar_.get(), done);
    return R_NilValue;
  });
}

void progress_bar::finish()
{
  if (!active_) return;
  active_ = false;
  r_call([&] {
    cli_progress_done(bar_.get());
    return R_NilValue;
  });
}

} // namespace varnex
