# Fixtures for the tests of the R interface.

# Message of the error `expr` raises; the error must come without a call and
# nothing may be printed on the way.
error_of <- function(expr) {
  cond <- NULL
  out <- capture.output(
    cond <- tryCatch({ expr; NULL }, error = function(e) e)
  )
  expect_identical(out, character(0))
  if (is.null(cond)) return(NA_character_)
  expect_null(conditionCall(cond))
  conditionMessage(cond)
}

# Each case is list(expression, message), under a name of its own.
expect_errors <- function(cases, env = parent.frame()) {
  stopifnot(!anyDuplicated(names(cases)))
  for (i in seq_along(cases)) {
    expect_identical(error_of(eval(cases[[i]][[1]], env)), cases[[i]][[2]],
                     label = names(cases)[i])
  }
}

# The value of `expr` and the messages it gave (without their final newline).
with_messages <- function(expr) {
  msgs <- character(0)
  value <- withCallingHandlers(expr, message = function(m) {
    msgs <<- c(msgs, sub("\n$", "", conditionMessage(m)))
    invokeRestart("muffleMessage")
  })
  list(value = value, messages = msgs)
}

# Tangent vectors without the manifold and base point they carry (the
# attributes "manifold" and "at"), to compare them with plain matrices.
without_base <- function(v) {
  attr(v, "manifold") <- NULL
  attr(v, "at") <- NULL
  v
}
