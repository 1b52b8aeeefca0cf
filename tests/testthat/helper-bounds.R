# The bounds within which every point a function returns must lie on its
# manifold, checked by base-R computations of their own:
#   sphere             | ||y|| - 1 | <= 1e-15: a normalised vector is a few
#                      roundings (2.2e-16 each) from unit length
#   spd                exactly symmetric, and a Cholesky factor exists
#   grassmann/stiefel  max |Y'Y - I| <= 1e-14: the rounding of an SVD or QR
#                      of a frame with up to a few hundred rows
#   euclidean          finite values
bound_problem <- function(Y, manifold) {
  if (!all(is.finite(Y))) return("has non-finite values")
  switch(manifold,
    euclidean = NULL,
    sphere = {
      off <- abs(sqrt(sum(Y^2)) - 1)
      if (off > 1e-15) sprintf("has length 1 %+.2e", off)
    },
    spd = {
      if (!identical(Y, t(Y))) {
        "is not exactly symmetric"
      } else if (inherits(try(chol(Y), silent = TRUE), "try-error")) {
        "has no Cholesky factor"
      }
    },
    grassmann = ,
    stiefel = {
      off <- max(abs(crossprod(Y) - diag(ncol(Y))))
      if (off > 1e-14) sprintf("has max |Y'Y - I| = %.2e", off)
    })
}

# Every point of the manifold_sample s lies within the bounds (one
# expectation per sample, naming the first point outside them).
expect_on_manifold <- function(s, label = "") {
  manifold <- unclass(s)$manifold
  a <- as.array(s)
  why <- NULL
  for (i in seq_len(dim(a)[3])) {
    why <- bound_problem(matrix(a[, , i], dim(a)[1], dim(a)[2]), manifold)
    if (!is.null(why)) break
  }
  expect(is.null(why), sprintf("%s: point %d on %s %s", label, i, manifold,
                               paste(why, collapse = "")))
  invisible(s)
}
