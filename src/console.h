// Where Armadillo's messages go, and the one way this library includes
// Armadillo.
//
// Armadillo writes its error texts (before it throws) and its warnings about
// failed decompositions on the stream ARMA_CERR_STREAM. On the calling R
// thread that is R's error console (Rcpp's Rcerr). A worker thread must not
// touch R at all, so the kernel calls of a run write into capture buffers
// (work.h); what they wrote is later written to R's console by the calling
// thread, in the order the calls have in the serial loop.
//
// Every source includes Armadillo through this header, so that all of them
// agree on the stream.
#ifndef VARNEX_CONSOLE_H
#define VARNEX_CONSOLE_H

#include <ostream>
#include <sstream>
#include <string>

namespace varnex {
inline std::ostream& console_err();
}
#define ARMA_CERR_STREAM ::varnex::console_err()

#include <RcppArmadillo.h>

namespace varnex {

// A string buffer that can say cheaply whether anything was written to it.
class text_buffer : public std::stringbuf {
public:
  bool empty() const { return pptr() == pbase(); }
  std::string take()
  {
    std::string s = str();
    str(std::string());
    return s;
  }
};

// The stream of the current thread when it is not R's console: a capture
// buffer during a run's kernel calls.
inline thread_local std::ostream* err_redirect = nullptr;

inline std::ostream& console_err()
{
  return err_redirect != nullptr ? *err_redirect : Rcpp::Rcerr;
}

// Points this thread's Armadillo messages at `to` for the lifetime of the
// object (nullptr: R's console again).
class redirect_console {
public:
  explicit redirect_console(std::ostream* to) : saved_(err_redirect)
  {
    err_redirect = to;
  }
  ~redirect_console() { err_redirect = saved_; }
  redirect_console(const redirect_console&) = delete;
  redirect_console& operator=(const redirect_console&) = delete;

private:
  std::ostream* saved_;
};

} // namespace varnex

#endif
