## The calls of the native routines: `.native()` and the translation of the
## native failure texts into sentences that say which step failed and why,
## naming the first point of the arguments that is off its manifold.

## Calls a native routine. Its failures (met on data accepted with
## check = FALSE: matrices that are not positive definite, frames that are
## not orthonormal, non-finite values) come back as R errors of class
## "varnex_native_error" whose message names the R function (`what`), says
## which step could not be computed and why: the first point of the
## arguments that is not on the manifold, or else the question what the
## points should be. Armadillo's own text, which it also writes on the
## error console, is kept in the condition's `native_message` only. The
## arguments in `...` are the routine's, the manifold's name last; the
## names given to them ("x", "at", ...) name the points in the message, or
## `.names`, the names of the first arguments, where they are not known
## until the call (do.call() would leave a reference to the result).
## The result is assigned to a variable of this function within the
## tryCatch() and returned from here, not as the value of tryCatch(), so
## that no promise keeps a reference to it: a caller that then sets its
## attributes (dim(d) <- NULL, names) changes it in place instead of
## copying a result of the sample's size.
.native <- function(what, routine, ..., .names = NULL) {
  out <- NULL
  tryCatch({
    out <- .Call(routine, ...)
    NULL
  }, error = function(e) {
    native <- conditionMessage(e)
    # a result too large for memory: R's own error, as R gives it
    if (.allocation_failure(native)) stop(e)
    stop(structure(
      class = c("varnex_native_error", "error", "condition"),
      list(message = .native_text(what, native, .named(list(...), .names)),
           call = NULL,
           native_message = native)))
  })
  out
}

## The list of arguments with its first names replaced by `names`.
.named <- function(args, names) {
  if (!is.null(names)) {
    given <- names(args)
    if (is.null(given)) given <- character(length(args))
    given[seq_along(names)] <- names
    names(args) <- given
  }
  args
}

## Whether an error text is R's own for memory it could not allocate
## ("cannot allocate vector of size 6.7 Gb"), in the session's language.
.allocation_failure <- function(text) {
  formats <- gettext(c("cannot allocate vector of size %0.1f Gb",
                       "cannot allocate vector of size %0.1f Mb",
                       "cannot allocate vector of size %0.f Kb",
                       "vector memory exhausted (limit reached?)"), domain = "R")
  any(vapply(strsplit(formats, "%0\\.1?f"), function(around) {
    startsWith(text, around[1L]) &&
      (length(around) == 1L || endsWith(text, around[2L]))
  }, NA))
}

## The step that fails, for each of the failure texts of the native code,
## found in this order (pinv()'s text speaks of its svd, "sqrtmat" holds
## "qr"). Size and index errors follow a decomposition that failed without
## an error of its own and left an empty result behind.
.native_broken <- paste0("the computation broke down (a decomposition ",
                         "failed and left a matrix of the wrong size)")
.native_steps <- c(
  "logmat()" = "the matrix logarithm of a point could not be computed",
  "expmat()" = "a matrix exponential could not be computed",
  "sqrtmat()" = "a matrix square root could not be computed",
  "pinv()" = "a pseudo-inverse could not be computed",
  "solve()" = "a linear system in the points could not be solved",
  "svd" = "a singular value decomposition could not be computed",
  "eig_sym()" = "an eigendecomposition could not be computed",
  "chol()" = "a Cholesky factorisation could not be computed",
  "qr" = "a QR decomposition could not be computed",
  "incompatible" = .native_broken,
  "out of bounds" = .native_broken,
  "incorrectly used" = .native_broken,
  "copy into submatrix" = .native_broken)

.native_text <- function(what, native, args) {
  if (grepl("more than 2^31 - 1", native, fixed = TRUE) ||
        grepl("requested size is too large", native, fixed = TRUE)) {
    return(paste0(what, ": the result would be too large: it would have more ",
                  "than 2^31 - 1 rows, columns or entries"))
  }
  hit <- names(.native_steps)[vapply(names(.native_steps), grepl, NA,
                                     x = native, fixed = TRUE)]
  step <- if (length(hit)) .native_steps[[hit[1L]]] else
    "the computation failed in the native library"
  manifold <- args[[length(args)]]
  if (!is.character(manifold) || length(manifold) != 1L ||
        !manifold %in% .manifolds) {
    return(paste0(what, ": ", step))
  }
  paste0(what, ": ", step, "; ",
         .off_manifold_reason(args[-length(args)], manifold))
}

## The first point among `args` that is not on the manifold (see
## .off_manifold()), or else the question what the points should be.
.off_manifold_reason <- function(args, manifold) {
  culprit <- .off_manifold(args, manifold)
  # (else the manifold's hint: what the points should be)
  if (is.null(culprit)) .manifold(manifold)$hint else culprit
}

## The first point among `args` (p x k matrices and p x k x N arrays, named
## by the names of the list) that has non-finite values, or else the first
## that is off the manifold at the default tolerance, as "point 2 of x is
## ...", or NULL.
.off_manifold <- function(args, manifold) {
  labels <- names(args)
  if (is.null(labels)) labels <- character(length(args))
  points <- list()
  for (j in seq_along(args)) {
    a <- args[[j]]
    d <- dim(a)
    if (!is.numeric(a) || !length(d) %in% 2:3 || any(d == 0L)) next
    if (length(d) == 2L) {
      label <- if (nzchar(labels[j])) labels[j] else "the reference point"
      points[[length(points) + 1L]] <- list(X = a, label = label)
      next
    }
    nm <- .point_names(a)
    of <- if (nzchar(labels[j])) paste(" of", labels[j]) else ""
    for (i in seq_len(d[3L])) {
      points[[length(points) + 1L]] <- list(
        X = .slice(a, i), label = paste0(.point_label(i, nm), of))
    }
  }
  for (p in points) {
    if (!all(is.finite(p$X))) return(paste(p$label, "has non-finite values"))
  }
  for (p in points) {
    why <- .point_problem(p$X, manifold, .default_tol)
    if (!is.null(why)) return(paste(p$label, why))
  }
  NULL
}
