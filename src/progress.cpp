// Progress bars of long runs (work.h), through cli's C interface. A bar is
// made only when the R layer asks for one: its functions set the option
// Varnex.progress_bar to TRUE around the routines they call, in interactive
// sessions outside knitting and tests; the routines called any other way
// write nothing new. cli shows the bar once the run has lasted two seconds
// (its option cli.progress_show_after) and updates it at most a few times a
// second (CLI_SHOULD_TICK).
#include "work.h"

#include <cli/progress.h>

namespace varnex {

void progress_bar::start(double total)
{
  SEXP asked = Rf_GetOption1(Rf_install("Varnex.progress_bar"));
  if (!(TYPEOF(asked) == LGLSXP && Rf_length(asked) == 1 && LOGICAL(asked)[0] == TRUE)) {
    return;
  }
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
